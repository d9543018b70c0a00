// Prints, per page (at most the first eight) of a PDF file, the strings of
// pdf.js's getTextContent joined in their order, as JSON lines
// {"page": n, "text": "..."}. Usage: node pdfjs_text.mjs PDFJS_DIR FILE
import { readFileSync } from "fs";
import { pathToFileURL } from "url";

const [pdfjsDir, file] = process.argv.slice(2);
const pdfjs = await import(pathToFileURL(pdfjsDir + "/node_modules/pdfjs-dist/legacy/build/pdf.mjs").href);
const data = new Uint8Array(readFileSync(file));
const doc = await pdfjs.getDocument({ data, verbosity: 0, isEvalSupported: false, useSystemFonts: false }).promise;
const pages = Math.min(doc.numPages, 8);
for (let n = 1; n <= pages; ++n) {
    try {
        const page = await doc.getPage(n);
        const content = await page.getTextContent();
        let text = "";
        for (const item of content.items) {
            if (typeof item.str === "string") {
                text += item.str + (item.hasEOL ? "\n" : "");
            }
        }
        console.log(JSON.stringify({ page: n, text }));
    } catch (e) {
    }
}

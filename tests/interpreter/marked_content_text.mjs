// Prints, per page (at most the first twenty) of a PDF file, the text pdf.js
// finds in each marked-content sequence with an MCID, as JSON lines
// {"page": n, "mcid": m, "text": "..."}. Nested sequences add their text to
// every enclosing one. Usage: node marked_content_text.mjs PDFJS_DIR FILE
import { readFileSync } from "fs";
import { pathToFileURL } from "url";

const [pdfjsDir, file] = process.argv.slice(2);
const pdfjs = await import(pathToFileURL(pdfjsDir + "/node_modules/pdfjs-dist/legacy/build/pdf.mjs").href);
const data = new Uint8Array(readFileSync(file));
const doc = await pdfjs.getDocument({ data, verbosity: 0, isEvalSupported: false, useSystemFonts: false }).promise;
const pages = Math.min(doc.numPages, 20);
for (let n = 1; n <= pages; ++n) {
    let content;
    try {
        const page = await doc.getPage(n);
        content = await page.getTextContent({ includeMarkedContent: true });
    } catch (e) {
        continue;
    }
    const open = [];
    const texts = new Map();
    for (const item of content.items) {
        if (item.type === "beginMarkedContentProps" || item.type === "beginMarkedContent") {
            const m = typeof item.id === "string" ? /_mc(\d+)$/.exec(item.id) : null;
            open.push(m ? Number(m[1]) : null);
            if (m && !texts.has(Number(m[1]))) {
                texts.set(Number(m[1]), "");
            }
        } else if (item.type === "endMarkedContent") {
            open.pop();
        } else if (typeof item.str === "string") {
            for (const id of open) {
                if (id !== null) {
                    texts.set(id, texts.get(id) + item.str);
                }
            }
        }
    }
    for (const [mcid, text] of texts) {
        console.log(JSON.stringify({ page: n, mcid, text }));
    }
}

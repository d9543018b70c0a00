// Prints, per link annotation of every page of a PDF file, pdf.js's
// getAnnotations record as a JSON line {"page": n, "url": ..., "dest": ...,
// "rect": [left, top, right, bottom]}, the rectangle mapped through the
// page's viewport (page rotation applied) onto the unit square.
// Usage: node pdfjs_links.mjs PDFJS_DIR FILE
import { readFileSync } from "fs";
import { pathToFileURL } from "url";

const [pdfjsDir, file] = process.argv.slice(2);
const pdfjs = await import(pathToFileURL(pdfjsDir + "/node_modules/pdfjs-dist/legacy/build/pdf.mjs").href);
const data = new Uint8Array(readFileSync(file));
const doc = await pdfjs.getDocument({ data, verbosity: 0, isEvalSupported: false, useSystemFonts: false }).promise;
for (let n = 1; n <= doc.numPages; ++n) {
    const page = await doc.getPage(n);
    const viewport = page.getViewport({ scale: 1 });
    for (const a of await page.getAnnotations()) {
        if (a.subtype !== "Link") {
            continue;
        }
        const r = viewport.convertToViewportRectangle(a.rect);
        const rect = [Math.min(r[0], r[2]) / viewport.width, Math.min(r[1], r[3]) / viewport.height,
                      Math.max(r[0], r[2]) / viewport.width, Math.max(r[1], r[3]) / viewport.height];
        console.log(JSON.stringify({ page: n - 1, url: a.url ?? null, dest: a.dest ? true : false, rect }));
    }
}

// Prints, per annotation of every page of a PDF file, one JSON line from
// pdf.js's getAnnotations: {"page", "num" (object number, -1 for a direct
// one), "subtype", "flags", "rect", "corner"}. rect is the rectangle mapped
// through the page's viewport (page rotation applied) onto the unit square as
// [left, top, right, bottom]; corner is the rectangle's top-left PDF corner
// (xMin, yMax) mapped the same way; "size" is the viewport's [width, height].
// Usage: node pdfjs_annotrects.mjs PDFJS_DIR FILE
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
        if (!a.rect) {
            continue;
        }
        const r = viewport.convertToViewportRectangle(a.rect);
        const rect = [Math.min(r[0], r[2]) / viewport.width, Math.min(r[1], r[3]) / viewport.height,
                      Math.max(r[0], r[2]) / viewport.width, Math.max(r[1], r[3]) / viewport.height];
        const c = viewport.convertToViewportPoint(Math.min(a.rect[0], a.rect[2]), Math.max(a.rect[1], a.rect[3]));
        const m = /^(\d+)R/.exec(a.id ?? "");
        console.log(JSON.stringify({ page: n - 1, num: m ? Number(m[1]) : -1, subtype: a.subtype ?? null, flags: a.annotationFlags ?? 0, rect,
                                     corner: [c[0] / viewport.width, c[1] / viewport.height], size: [viewport.width, viewport.height] }));
    }
}

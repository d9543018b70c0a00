// Prints, for every annotation of the shape, polygon, stamp, caret and ink
// kinds that pdf.js finds in a PDF file (first twenty pages), one JSON line
// {"page", "id", "type", "rect", "vertices", "inkLists", "opacity",
// "interiorColor", "color", "borderWidth"}. Typed arrays become plain lists.
// Usage: node geometry_annotations.mjs PDFJS_DIR FILE
import { readFileSync } from "fs";
import { pathToFileURL } from "url";

const [pdfjsDir, file] = process.argv.slice(2);
const pdfjs = await import(pathToFileURL(pdfjsDir + "/node_modules/pdfjs-dist/legacy/build/pdf.mjs").href);
const data = new Uint8Array(readFileSync(file));
const doc = await pdfjs.getDocument({ data, verbosity: 0, isEvalSupported: false, useSystemFonts: false }).promise;
const kinds = new Set([5, 6, 7, 8, 13, 14, 15]);
const list = (v) => (v === null || v === undefined ? null : Array.from(v));
const pages = Math.min(doc.numPages, 20);
for (let n = 1; n <= pages; ++n) {
    let annotations;
    try {
        annotations = await (await doc.getPage(n)).getAnnotations();
    } catch (e) {
        continue;
    }
    for (const a of annotations) {
        if (!kinds.has(a.annotationType)) {
            continue;
        }
        console.log(JSON.stringify({
            page: n,
            id: a.id,
            type: a.annotationType,
            rect: list(a.rect),
            vertices: list(a.vertices),
            inkLists: a.inkLists ? a.inkLists.map(list) : null,
            opacity: a.opacity ?? null,
            interiorColor: list(a.interiorColor),
            color: list(a.color),
            borderWidth: a.borderStyle ? a.borderStyle.width : null,
        }));
    }
}

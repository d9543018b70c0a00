// Prints, per annotation of every page of a PDF file, the fields of pdf.js's
// getAnnotations record that the annotation-kind tests compare, as one JSON
// line: {"page", "subtype", "rect", "color", "contents", "title", "quadPoints",
// "inkLists", "vertices", "lineCoordinates"}. Typed arrays become plain
// arrays and {x, y} points flat pairs; every coordinate is then mapped
// through the page's viewport (page rotation applied) onto the unit square,
// x to the right and y down, and the rectangle is [left, top, right, bottom].
// Usage: node pdfjs_annotkinds.mjs PDFJS_DIR FILE
import { readFileSync } from "fs";
import { pathToFileURL } from "url";

const [pdfjsDir, file] = process.argv.slice(2);
const pdfjs = await import(pathToFileURL(pdfjsDir + "/node_modules/pdfjs-dist/legacy/build/pdf.mjs").href);

function flat(value) {
    if (value === null || value === undefined) {
        return null;
    }
    const out = [];
    const walk = (v) => {
        if (typeof v === "number") {
            out.push(v);
        } else if (ArrayBuffer.isView(v) || Array.isArray(v)) {
            for (const e of v) walk(e);
        } else if (v && typeof v === "object" && "x" in v && "y" in v) {
            out.push(v.x, v.y);
        }
    };
    walk(value);
    return out;
}

const data = new Uint8Array(readFileSync(file));
const doc = await pdfjs.getDocument({ data, verbosity: 0, isEvalSupported: false, useSystemFonts: false }).promise;
for (let n = 1; n <= doc.numPages; ++n) {
    const page = await doc.getPage(n);
    const viewport = page.getViewport({ scale: 1 });
    const norm = (list) => {
        if (!list) return null;
        const out = [];
        for (let i = 0; i + 1 < list.length; i += 2) {
            const p = viewport.convertToViewportPoint(list[i], list[i + 1]);
            out.push(p[0] / viewport.width, p[1] / viewport.height);
        }
        return out;
    };
    for (const a of await page.getAnnotations()) {
        const inkLists = a.inkLists ? Array.from(a.inkLists, (l) => norm(flat(l))) : null;
        const r = norm(flat(a.rect));
        console.log(JSON.stringify({
            page: n - 1,
            subtype: a.subtype ?? null,
            rect: r ? [Math.min(r[0], r[2]), Math.min(r[1], r[3]), Math.max(r[0], r[2]), Math.max(r[1], r[3])] : null,
            color: a.color ? Array.from(a.color) : null,
            contents: a.contentsObj ? a.contentsObj.str : null,
            title: a.titleObj ? a.titleObj.str : null,
            quadPoints: norm(flat(a.quadPoints)),
            inkLists,
            vertices: norm(flat(a.vertices)),
            lineCoordinates: norm(flat(a.lineCoordinates)),
        }));
    }
}

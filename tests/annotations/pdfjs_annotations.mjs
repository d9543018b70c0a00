// Prints, per annotation of the first pages (at most 50) of a PDF file, what
// pdf.js's getAnnotations reads, as JSON lines: the page, the id ("12R"),
// the subtype, rect, whether it has an appearance, quadPoints, icon name, intent, opacity, pop-up and reply
// links, title, dates, pop-up open state and parent rect, the link URL, an
// attached file's names, size and FNV-1a hash, the flags, contents, colour
// (RGB bytes) and border width (width and rawWidth), in pdf.js's list order. The first line gives the
// page count; nothing is printed when pdf.js cannot open the file.
// Usage: node pdfjs_annotations.mjs PDFJS_DIR FILE
import { readFileSync } from "fs";
import { pathToFileURL } from "url";

const [pdfjsDir, file] = process.argv.slice(2);
const pdfjs = await import(pathToFileURL(pdfjsDir + "/node_modules/pdfjs-dist/legacy/build/pdf.mjs").href);
const data = new Uint8Array(readFileSync(file));
const doc = await pdfjs.getDocument({ data, verbosity: 0, isEvalSupported: false, useSystemFonts: false }).promise;

function fnv1a(bytes) {
    let h = 0x811c9dc5;
    for (const b of bytes) {
        h = Math.imul(h ^ b, 0x01000193) >>> 0;
    }
    return h;
}

const pages = Math.min(doc.numPages, 50);
console.log(JSON.stringify({ pages: doc.numPages }));
for (let n = 1; n <= pages; ++n) {
    let annots;
    try {
        annots = await (await doc.getPage(n)).getAnnotations();
    } catch (e) {
        continue;
    }
    for (const a of annots) {
        const out = { page: n, id: a.id, subtype: a.subtype, rect: a.rect, hasAppearance: a.hasAppearance };
        if (a.quadPoints) out.quadPoints = Array.from(a.quadPoints);
        for (const key of ["name", "it", "opacity", "popupRef", "inReplyTo", "replyType", "creationDate", "modificationDate", "open", "parentRect", "url"]) {
            if (a[key] !== undefined) out[key] = a[key];
        }
        if (a.titleObj) out.title = a.titleObj.str;
        out.flags = a.annotationFlags;
        if (a.contentsObj) out.contents = a.contentsObj.str;
        if (a.color) out.color = Array.from(a.color);
        if (a.borderStyle) out.border = { width: a.borderStyle.width, rawWidth: a.borderStyle.rawWidth };
        if (a.file) {
            out.file = { filename: a.file.filename, rawFilename: a.file.rawFilename };
            if (a.file.content) {
                out.file.size = a.file.content.length;
                out.file.hash = fnv1a(a.file.content);
            }
        }
        console.log(JSON.stringify(out));
    }
}

// Prints, per page (at most the first ten), its number and MuPDF's page
// transform: PDF user space to a y-down space at 72 dpi with the rotated
// crop box at the origin.
var doc = new PDFDocument(scriptArgs[0]);
var n = Math.min(doc.countPages(), 10);
for (var i = 0; i < n; ++i) {
    try {
        var m = doc.loadPage(i).getTransform();
        print(i + " " + m.join(" "));
    } catch (e) {
    }
}

// For each line "page" of a file prints "page<TAB>link count<TAB>bounds as
// JSON" from MuPDF's page.getLinks (-1 when the page does not load).
var doc = new Document(scriptArgs[0]);
var lines = read(scriptArgs[1]).split("\n");
for (var i = 0; i < lines.length; ++i) {
    var p = parseInt(lines[i]);
    if (!(p > 0)) {
        continue;
    }
    var links;
    try {
        links = doc.loadPage(p - 1).getLinks();
    } catch (e) {
        print(p + "\t-1\t[]");
        continue;
    }
    var bounds = [];
    for (var k = 0; k < links.length; ++k) {
        bounds.push(links[k].bounds);
    }
    print(p + "\t" + links.length + "\t" + JSON.stringify(bounds));
}

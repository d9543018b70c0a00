/*
 * Decodes PDF triangle and patch mesh shadings from packed bit streams into arrays that can be
 * queried by index. Each parse method reads the bit widths and Decode ranges from the dictionary,
 * then the functions, and then pulls records through a bit reader until the data ends, appending
 * them to a flat array of doubles. The finished arrays move into a shading object, which passes
 * through a shared initialisation step before it is returned. The getters rebuild a vertex,
 * triangle or patch from its index, so they must use the same record stride as parse. With
 * functions present, a stored colour is a parameter that getParameterizedColor turns into a
 * colour.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "base/Error.h"
#include "base/Numbers.h"
#include "interpreter/Function.h"
#include "interpreter/GfxColorSpace.h"
#include "interpreter/GfxShading.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"
#include "syntax/Object.h"
#include "syntax/Stream.h"

namespace {

// Beyond this many bytes of mesh data the stream counts as ended: a Flate
// bomb with huge bit widths would otherwise be read for minutes.
constexpr long long meshReadBudget = 256ll << 20;

// Reads bit fields most significant bit first from a stream it resets on
// creation and closes on destruction.
class MeshBitReader
{
public:
    explicit MeshBitReader(Stream *strA) : str(strA) { str->reset(); }
    ~MeshBitReader() { str->close(); }
    // Copying is disabled because two readers would advance and close the same stream while each
    // held its own partly used byte.
    MeshBitReader(const MeshBitReader &) = delete;
    MeshBitReader &operator=(const MeshBitReader &) = delete;

    // n bits (0 or fewer read nothing and give 0); of more than 32 only the
    // last 32 are kept. False when the data ends first.
    bool readBits(int n, uint32_t *value)
    {
        // Fields are built from the top down: each round shifts v left and appends up to 8 bits,
        // so bits above the last 32 fall out of v.
        uint32_t v = 0;
        while (n > 0) {
            if (bitsLeft == 0) {
                // Bits that will be shifted out anyway are skipped by bytes.
                if (n > 40) {
                    // The skip leaves 33 to 40 bits to read, so none of the 32 kept bits is lost.
                    // For n = 100 it is 67 / 8 = 8 bytes, which leaves 36 bits.
                    const unsigned int skip = static_cast<unsigned int>((n - 33) / 8);
                    if (bytesRead + skip > meshReadBudget || str->discardChars(skip) != skip) {
                        return false;
                    }
                    bytesRead += skip;
                    n -= static_cast<int>(skip) * 8;
                    continue;
                }
                const int c = str->getChar();
                // The count rises before the comparison, so the byte that exactly fills the budget
                // is still accepted.
                if (c == EOF || ++bytesRead > meshReadBudget) {
                    return false;
                }
                buffer = static_cast<unsigned int>(c);
                bitsLeft = 8;
            }
            const int take = std::min(n, bitsLeft);
            // Takes the highest unread bits of the byte. With buffer 10110100 and 8 bits left, a
            // 3-bit read shifts by 5 and gives 101; a following 5-bit read gives 10100.
            const uint32_t bits = (buffer >> (bitsLeft - take)) & ((1u << take) - 1);
            v = static_cast<uint32_t>((static_cast<uint64_t>(v) << take) | bits);
            bitsLeft -= take;
            n -= take;
        }
        *value = v;
        return true;
    }

    // The next read starts at a byte boundary.
    void flush() { bitsLeft = 0; }

private:
    // Not owned: the reader resets and closes the stream but does not delete it.
    Stream *str;
    unsigned int buffer = 0;
    // Number of low bits of buffer not yet handed out. Zero makes the next read fetch a byte,
    // which is why flush only has to clear this.
    int bitsLeft = 0;
    long long bytesRead = 0;
};

// The entries every mesh shading has.
struct MeshParams
{
    int bitsPerCoordinate = 0;
    int bitsPerComponent = 0;
    int bitsPerFlag = 0;
    // Set for type 5 only, and not range-checked on reading; the lattice code tests it before use.
    int verticesPerRow = 0;
    double xMin = 0, xMax = 0, yMin = 0, yMax = 0;
    // Number of complete Decode pairs after the four coordinate bounds. Only that many entries of
    // compMin and compMax are filled.
    int nComps = 0;
    double compMin[gfxColorMaxComps] = {};
    double compMax[gfxColorMaxComps] = {};
    // 2^B - 1 in double: BitsPerCoordinate has no upper bound.
    double coordMax = 1;
    double compMaxValue = 1;

    // Maps 0 to xMin and coordMax to xMax, in double arithmetic so the product cannot wrap. With 8
    // bits and a range of 0 to 100, v = 51 gives 51 * 100 / 255 = 20.
    double x(uint32_t v) const { return xMin + v * (xMax - xMin) / coordMax; }
    double y(uint32_t v) const { return yMin + v * (yMax - yMin) / coordMax; }
    double comp(int k, uint32_t v) const { return compMin[k] + v * (compMax[k] - compMin[k]) / compMaxValue; }
};

// Fills p from the dictionary, or warns and returns false, possibly leaving p partly filled. On
// success there is at least one colour component, since Decode must have six or more entries.
bool readMeshParams(Dict *dict, int type, MeshParams *p)
{
    Object obj = dict->lookup("BitsPerCoordinate");
    if (!obj.isInt()) {
        error(syntaxWarning, -1, "Missing or invalid BitsPerCoordinate in shading dictionary");
        return false;
    }
    p->bitsPerCoordinate = obj.getInt();
    if (p->bitsPerCoordinate < 1) {
        error(syntaxWarning, -1, "Invalid BitsPerCoordinate in shading dictionary");
        return false;
    }
    obj = dict->lookup("BitsPerComponent");
    if (!obj.isInt()) {
        error(syntaxWarning, -1, "Missing or invalid BitsPerComponent in shading dictionary");
        return false;
    }
    p->bitsPerComponent = obj.getInt();
    // At most 31 bits keeps a component value within the 32 bits that readBits can return in full.
    if (p->bitsPerComponent < 1 || p->bitsPerComponent > 31) {
        error(syntaxWarning, -1, "Invalid BitsPerComponent in shading dictionary");
        return false;
    }
    if (type == 5) {
        obj = dict->lookup("VerticesPerRow");
        if (!obj.isInt()) {
            error(syntaxWarning, -1, "Missing or invalid VerticesPerRow in shading dictionary");
            return false;
        }
        p->verticesPerRow = obj.getInt();
    } else {
        obj = dict->lookup("BitsPerFlag");
        if (!obj.isInt()) {
            error(syntaxWarning, -1, "Missing or invalid BitsPerFlag in shading dictionary");
            return false;
        }
        // The width is not range-checked. Zero or less makes readBits consume nothing and give
        // flag 0, so each record then counts as unconnected.
        p->bitsPerFlag = obj.getInt();
    }
    obj = dict->lookup("Decode");
    // Four coordinate bounds plus one component pair is the least that describes a mesh.
    bool decodeOk = obj.isArray() && obj.arrayGetLength() >= 6;
    if (decodeOk) {
        double *bounds[4] = { &p->xMin, &p->xMax, &p->yMin, &p->yMax };
        for (int i = 0; i < 4 && decodeOk; ++i) {
            Object elem = obj.arrayGet(i);
            decodeOk = elem.isNum();
            if (decodeOk) {
                *bounds[i] = elem.getNum();
            }
        }
        // Only whole pairs count: 10 entries give 3 components, and an eleventh entry would be
        // ignored. Pairs beyond gfxColorMaxComps are ignored too, which keeps the writes inside
        // the arrays.
        for (int k = 0; decodeOk && k < gfxColorMaxComps && 5 + 2 * k < obj.arrayGetLength(); ++k) {
            Object lo = obj.arrayGet(4 + 2 * k);
            Object hi = obj.arrayGet(5 + 2 * k);
            decodeOk = lo.isNum() && hi.isNum();
            if (decodeOk) {
                p->compMin[k] = lo.getNum();
                p->compMax[k] = hi.getNum();
                p->nComps = k + 1;
            }
        }
    }
    if (!decodeOk) {
        error(syntaxWarning, -1, "Missing or invalid Decode array in shading dictionary");
        return false;
    }
    // The largest value a field can hold, so 8 bits give 255. It divides the raw values in x, y
    // and comp, and the width checks above keep it from being zero.
    p->coordMax = std::ldexp(1.0, p->bitsPerCoordinate) - 1;
    p->compMaxValue = std::ldexp(1.0, p->bitsPerComponent) - 1;
    return true;
}

// A mesh that would exceed its budget fails as an impossible allocation.
bool withinBudget(long long bytes, long long budget)
{
    if (bytes > budget) {
        std::fputs("Bogus memory allocation size\n", stderr);
        return false;
    }
    return true;
}

} // namespace

// Takes over the arrays and functions by move. The counts are in vertices and triangles, not array
// elements: a vertex spans 2 + nCompsA doubles and a triangle three ints.
GfxGouraudTriangleShading::GfxGouraudTriangleShading(int typeA, GfxMeshArray<double> &&verticesA, int nVerticesA, int nCompsA, GfxMeshArray<int> &&trianglesA, int nTrianglesA, GfxShadingFunctions &&funcsA)
    : GfxShading(typeA), vertices(std::move(verticesA)), nVertices(nVerticesA), triangles(std::move(trianglesA)), nTriangles(nTrianglesA), funcs(std::move(funcsA)), nComps(nCompsA)
{
}

// The functions are duplicated through copyFunctions, while the arrays and counts are copied as
// members.
GfxGouraudTriangleShading::GfxGouraudTriangleShading(const GfxGouraudTriangleShading &other)
    : GfxShading(other), vertices(other.vertices), nVertices(other.nVertices), triangles(other.triangles), nTriangles(other.nTriangles), funcs(copyFunctions(other.funcs)), nComps(other.nComps)
{
}

GfxGouraudTriangleShading::~GfxGouraudTriangleShading() = default;

// Handles free-form (type 4) and lattice (type 5) triangle meshes. Type 4 forms triangles while
// reading, because the flags link each vertex to earlier ones; type 5 reads all the vertices first
// and joins them afterwards. Data that ends early is no error: the complete vertices are kept.
std::unique_ptr<GfxGouraudTriangleShading> GfxGouraudTriangleShading::parse(GfxResources *res, int typeA, Dict *dict, Stream *str, OutputDev *out, GfxState *state)
{
    MeshParams p;
    if (!readMeshParams(dict, typeA, &p)) {
        return nullptr;
    }
    GfxShadingFunctions funcsA;
    if (!parseFunctions(dict, true, &funcsA)) {
        return nullptr;
    }

    // A vertex is stored as x, y and then its components, so three components give 5 doubles per
    // vertex.
    const int stride = 2 + p.nComps;
    GfxMeshArray<double> verticesA;
    GfxMeshArray<int> trianglesA;
    int nVerticesA = 0;
    int nTrianglesA = 0;
    // Returning nullptr from the lambda lets a failure path warn and leave parse in one statement.
    auto overflow = [] {
        error(syntaxWarning, -1, "GfxGouraudTriangleShading: vertices size overflow");
        return nullptr;
    };
    // The indices arrive by value, so a caller may pass elements of trianglesA itself even though
    // the array grows here before they are stored.
    auto addTriangle = [&](int a, int b, int c) {
        if (!withinBudget(8ll * (verticesA.size()) + 4ll * (trianglesA.size() + 3), meshBudget) || !trianglesA.grow(3)) {
            return false;
        }
        int *t = &trianglesA[3 * nTrianglesA];
        t[0] = a;
        t[1] = b;
        t[2] = c;
        ++nTrianglesA;
        return true;
    };
    {
        // The enclosing block ends the reader's life, and so closes the stream, before the shading
        // is built. An early return closes it as well.
        MeshBitReader reader(str);
        // Counts the vertices gathered for a fresh triangle; 3 means a triangle exists that the
        // next vertex may extend.
        int state4 = 0;
        while (true) {
            uint32_t flag = 0, xi, yi;
            // The fields must be read in stream order. The chain stops at the first one that
            // fails, and a vertex cut short is never stored.
            if ((typeA == 4 && !reader.readBits(p.bitsPerFlag, &flag)) || !reader.readBits(p.bitsPerCoordinate, &xi) || !reader.readBits(p.bitsPerCoordinate, &yi)) {
                break;
            }
            double comps[gfxColorMaxComps];
            bool complete = true;
            for (int k = 0; k < p.nComps && complete; ++k) {
                uint32_t v;
                complete = reader.readBits(p.bitsPerComponent, &v);
                comps[k] = p.comp(k, v);
            }
            if (!complete) {
                break;
            }
            if (!withinBudget(8ll * (verticesA.size() + stride) + 4ll * trianglesA.size(), meshBudget) || !verticesA.grow(stride)) {
                return overflow();
            }
            double *v = &verticesA[stride * nVerticesA];
            v[0] = p.x(xi);
            v[1] = p.y(yi);
            for (int k = 0; k < p.nComps; ++k) {
                // Values are stored in component scale even when they are function parameters; the
                // getTriangle overload that returns parameters divides the scale out again.
                v[2 + k] = doubleToComponent(comps[k]);
            }
            ++nVerticesA;
            // Padding after a vertex is dropped. A record of 8 + 12 + 12 + 4 = 36 bits is followed
            // by 4 unused bits before the next one.
            reader.flush();

            if (typeA != 4) {
                continue;
            }
            const int n = nVerticesA;
            bool added = true;
            // The first two vertices only fill up the triangle and the third completes it. The
            // flags of the second and third are read but not consulted.
            if (state4 < 2) {
                ++state4;
            } else if (state4 == 2) {
                added = addTriangle(n - 3, n - 2, n - 1);
                state4 = 3;
            } else if (flag == 0) {
                // This vertex begins a separate triangle and is itself the first of its three,
                // hence 1 and not 0.
                state4 = 1;
            } else {
                // State 3 is reached only after a triangle was added, so a previous one exists.
                // Flag 1 keeps its last two vertices, and other nonzero flags keep the first and
                // last. After (0,1,2), vertex 3 with flag 1 gives (1,2,3), and vertex 4 with flag
                // 2 then gives (1,3,4).
                const int *prev = &trianglesA[3 * (nTrianglesA - 1)];
                added = flag == 1 ? addTriangle(prev[1], prev[2], n - 1) : addTriangle(prev[0], prev[2], n - 1);
            }
            if (!added) {
                return overflow();
            }
        }
    }

    if (typeA == 5 && p.verticesPerRow >= 1 && nVerticesA > 0) {
        const int perRow = p.verticesPerRow;
        // Integer division leaves out an unfinished last row. Its vertices stay stored, but no
        // triangle refers to them.
        const int rows = nVerticesA / perRow;
        // Two triangles for each cell between neighbouring rows and columns: 10 vertices at 3 per
        // row make 3 rows and 2 * 2 * 2 = 8 triangles. A single row or column gives no cell, and
        // parse then fails.
        const long long count = 2ll * (rows - 1) * (perRow - 1);
        // Each triangle costs three 4-byte indices, hence 12. The budget is tested on the 64-bit
        // count before it is narrowed to int for grow.
        if (count <= 0 || !withinBudget(8ll * verticesA.size() + 12ll * count, meshBudget) || !trianglesA.grow(static_cast<int>(3 * count))) {
            return nullptr;
        }
        for (int r = 0; r + 1 < rows; ++r) {
            for (int c = 0; c + 1 < perRow; ++c) {
                // k is the cell's corner in row r and k2 the one in the next row. With 3 per row,
                // the first cell gives (0,1,3) and (1,3,4), which share the diagonal from 1 to 3.
                const int k = r * perRow + c;
                const int k2 = (r + 1) * perRow + c;
                int *t = &trianglesA[3 * nTrianglesA];
                t[0] = k;
                t[1] = k + 1;
                t[2] = k2;
                t[3] = k + 1;
                t[4] = k2;
                t[5] = k2 + 1;
                nTrianglesA += 2;
            }
        }
    }

    std::unique_ptr<GfxGouraudTriangleShading> shading(new GfxGouraudTriangleShading(typeA, std::move(verticesA), nVerticesA, p.nComps, std::move(trianglesA), nTrianglesA, std::move(funcsA)));
    return initialized(std::move(shading), res, dict, out, state);
}

std::unique_ptr<GfxShading> GfxGouraudTriangleShading::copy() const
{
    return std::unique_ptr<GfxShading>(new GfxGouraudTriangleShading(*this));
}

// The base step runs first, and the functions are checked only if it succeeds. They must take one
// input, because getParameterizedColor supplies just t.
bool GfxGouraudTriangleShading::init(GfxResources *res, Dict *dict, OutputDev *out, GfxState *state)
{
    return GfxShading::init(res, dict, out, state)
        && checkFunctions(funcs, 1, "GfxGouraudTriangleShading: function with wrong input size", "GfxGouraudTriangleShading: function with wrong output size");
}

// The index is not checked, so it must lie in 0 to nVertices - 1.
void GfxGouraudTriangleShading::getVertex(int i, GfxGouraudVertex *vertex) const
{
    const double *v = &vertices[(2 + nComps) * i];
    vertex->x = v[0];
    vertex->y = v[1];
    // Clears the components beyond nComps, which the loop below does not write.
    vertex->color = {};
    for (int k = 0; k < nComps; ++k) {
        vertex->color.c[k] = static_cast<GfxColorComponent>(v[2 + k]);
    }
}

// Returns corner colours as stored. The overload with t0, t1 and t2 returns the first component as
// a function parameter instead, for use with getParameterizedColor.
void GfxGouraudTriangleShading::getTriangle(int i, double *x0, double *y0, GfxColor *color0, double *x1, double *y1, GfxColor *color1, double *x2, double *y2, GfxColor *color2) const
{
    double *xs[3] = { x0, x1, x2 };
    double *ys[3] = { y0, y1, y2 };
    GfxColor *colors[3] = { color0, color1, color2 };
    for (int j = 0; j < 3; ++j) {
        GfxGouraudVertex v;
        getVertex(triangles[3 * i + j], &v);
        *xs[j] = v.x;
        *ys[j] = v.y;
        *colors[j] = v.color;
    }
}

void GfxGouraudTriangleShading::getTriangle(int i, double *x0, double *y0, double *t0, double *x1, double *y1, double *t1, double *x2, double *y2, double *t2) const
{
    double *xs[3] = { x0, x1, x2 };
    double *ys[3] = { y0, y1, y2 };
    double *ts[3] = { t0, t1, t2 };
    for (int j = 0; j < 3; ++j) {
        // Reads the record directly instead of through getVertex, since only the position and
        // first component are needed. A stored 32768 comes back as t = 0.5.
        const double *v = &vertices[(2 + nComps) * triangles[3 * i + j]];
        *xs[j] = v[0];
        *ys[j] = v[1];
        *ts[j] = nComps > 0 ? v[2] / 65536.0 : 0;
    }
}

void GfxGouraudTriangleShading::getParameterizedColor(double t, GfxColor *color) const
{
    // The other inputs are zero-filled by the initialiser.
    double in[funcMaxInputs] = { t };
    evaluateColor(funcs, in, gfxColorMaxComps, color);
}

GfxPatchMeshShading::GfxPatchMeshShading(int typeA, GfxMeshArray<double> &&patchesA, int nPatchesA, int nCompsA, GfxShadingFunctions &&funcsA)
    : GfxShading(typeA), patches(std::move(patchesA)), nPatches(nPatchesA), funcs(std::move(funcsA)), nComps(nCompsA)
{
}

// The scratch patch is not carried over, so a copy makes its own on its first pointer-returning
// getPatch call.
GfxPatchMeshShading::GfxPatchMeshShading(const GfxPatchMeshShading &other)
    : GfxShading(other), patches(other.patches), nPatches(other.nPatches), funcs(copyFunctions(other.funcs)), nComps(other.nComps)
{
}

GfxPatchMeshShading::~GfxPatchMeshShading() = default;

namespace {

// Sixteen x values followed by sixteen y values; the four corner colours start right after them in
// a record.
constexpr int patchPointValues = 32;

// Corner order of the stored colours.
constexpr int cornerRow[4] = { 0, 0, 1, 1 };
// Stored colour c belongs to corner (cornerRow[c], cornerCol[c]), which is row by row. The stream
// goes round the patch instead, so parse and getPatch must both use these tables for stored data.
constexpr int cornerCol[4] = { 0, 1, 0, 1 };

// The interior points of a Coons patch from its boundary.
void coonsInterior(double (&p)[4][4])
{
    // Works on one coordinate at a time and needs all twelve boundary points set. The weights add
    // up to 9, so after the division a shifted boundary shifts the interior equally. With p[i][j]
    // = j this gives (6 - 6 + 12 - 3) / 9 = 1, as expected for column 1.
    p[1][1] = (-4 * p[0][0] + 6 * (p[0][1] + p[1][0]) - 2 * (p[0][3] + p[3][0]) + 3 * (p[3][1] + p[1][3]) - p[3][3]) / 9;
    p[1][2] = (-4 * p[0][3] + 6 * (p[0][2] + p[1][3]) - 2 * (p[0][0] + p[3][3]) + 3 * (p[3][2] + p[1][0]) - p[3][0]) / 9;
    p[2][1] = (-4 * p[3][0] + 6 * (p[3][1] + p[2][0]) - 2 * (p[3][3] + p[0][0]) + 3 * (p[0][1] + p[2][3]) - p[0][3]) / 9;
    p[2][2] = (-4 * p[3][3] + 6 * (p[3][2] + p[2][3]) - 2 * (p[3][0] + p[0][3]) + 3 * (p[0][2] + p[2][0]) - p[0][0]) / 9;
}

// Points in reading order: the first row, then the rest of the boundary
// clockwise, then (tensor patches) the interior.
constexpr int pointOrder[16][2] = { { 0, 0 }, { 0, 1 }, { 0, 2 }, { 0, 3 }, { 1, 3 }, { 2, 3 }, { 3, 3 }, { 3, 2 }, { 3, 1 }, { 3, 0 }, { 2, 0 }, { 1, 0 }, { 1, 1 }, { 1, 2 }, { 2, 2 }, { 2, 1 } };

} // namespace

// Reads Coons (type 6) and tensor (type 7) patches into records of one common layout, so the
// getters need not tell the types apart. Patches completed before the data ends are kept.
std::unique_ptr<GfxPatchMeshShading> GfxPatchMeshShading::parse(GfxResources *res, int typeA, Dict *dict, Stream *str, OutputDev *out, GfxState *state)
{
    MeshParams p;
    if (!readMeshParams(dict, typeA, &p)) {
        return nullptr;
    }
    GfxShadingFunctions funcsA;
    if (!parseFunctions(dict, true, &funcsA)) {
        return nullptr;
    }
    // Parameters stay as decoded, while direct colours are converted to component scale. Unlike
    // the triangle mesh, readers of a patch therefore get t without dividing.
    const bool parameterized = !funcsA.empty();
    const int stride = patchPointValues + 4 * p.nComps;
    GfxMeshArray<double> patchesA;
    int nPatchesA = 0;
    // Keeps the last patch in grid form, because a continuing patch borrows an edge and two
    // colours from it.
    GfxPatch prev {};
    {
        MeshBitReader reader(str);
        while (true) {
            // Each patch record starts on a byte boundary.
            reader.flush();
            uint32_t flag = 0;
            if (!reader.readBits(p.bitsPerFlag, &flag)) {
                break;
            }
            // A continuing patch has no edge to borrow when it comes first, so the whole mesh is
            // rejected.
            if (flag >= 1 && flag <= 3 && nPatchesA == 0) {
                return nullptr;
            }
            // A nonzero flag means the first four points are absent from the stream. A Coons patch
            // then carries 8 points and 2 colours instead of 12 and 4.
            const int first = flag == 0 ? 0 : 4;
            const int last = typeA == 6 ? 12 : 16;
            double xs[16], ys[16];
            bool complete = true;
            for (int i = first; i < last && complete; ++i) {
                uint32_t xi = 0, yi = 0;
                complete = reader.readBits(p.bitsPerCoordinate, &xi) && reader.readBits(p.bitsPerCoordinate, &yi);
                xs[i] = p.x(xi);
                ys[i] = p.y(yi);
            }
            const int firstColor = flag == 0 ? 0 : 2;
            double colors[4][gfxColorMaxComps];
            for (int c = firstColor; c < 4 && complete; ++c) {
                for (int k = 0; k < p.nComps && complete; ++k) {
                    uint32_t v = 0;
                    complete = reader.readBits(p.bitsPerComponent, &v);
                    const double value = p.comp(k, v);
                    colors[c][k] = parameterized ? value : static_cast<double>(doubleToComponent(value));
                }
            }
            if (!complete) {
                break;
            }

            GfxPatch patch {};
            // The edge tables have entries for flags up to 3 only, so this test keeps the index in
            // range.
            if (flag <= 3) {
                // The first row of a continuing patch is an edge of the
                // previous one, as are its first two colours.
                if (flag != 0) {
                    // Flag 1 borrows the last column, flag 2 the last row reversed and flag 3 the
                    // first column upwards. With flag 1, point (0,1) of the new patch is point
                    // (1,3) of the previous one. Entry 0 is empty, as flag 0 borrows nothing.
                    static constexpr int edge[4][4][2] = { {}, { { 0, 3 }, { 1, 3 }, { 2, 3 }, { 3, 3 } }, { { 3, 3 }, { 3, 2 }, { 3, 1 }, { 3, 0 } }, { { 3, 0 }, { 2, 0 }, { 1, 0 }, { 0, 0 } } };
                    // Corners (0,0) and (0,3) of the new patch, as colour indices into the previous one.
                    static constexpr int edgeColor[4][2][2] = { {}, { { 0, 1 }, { 1, 1 } }, { { 1, 1 }, { 1, 0 } }, { { 1, 0 }, { 0, 0 } } };
                    for (int j = 0; j < 4; ++j) {
                        patch.x[0][j] = prev.x[edge[flag][j][0]][edge[flag][j][1]];
                        patch.y[0][j] = prev.y[edge[flag][j][0]][edge[flag][j][1]];
                    }
                    patch.color[0][0] = prev.color[edgeColor[flag][0][0]][edgeColor[flag][0][1]];
                    patch.color[0][1] = prev.color[edgeColor[flag][1][0]][edgeColor[flag][1][1]];
                }
                for (int i = first; i < last; ++i) {
                    patch.x[pointOrder[i][0]][pointOrder[i][1]] = xs[i];
                    patch.y[pointOrder[i][0]][pointOrder[i][1]] = ys[i];
                }
                // Colours come in the order (0,0), (0,3), (3,3), (3,0).
                static constexpr int colorSlot[4][2] = { { 0, 0 }, { 0, 1 }, { 1, 1 }, { 1, 0 } };
                for (int c = firstColor; c < 4; ++c) {
                    std::copy(colors[c], colors[c] + p.nComps, patch.color[colorSlot[c][0]][colorSlot[c][1]].c);
                }
                // Must follow the placement of the borrowed and newly read points, since the
                // interior is computed from both. Tensor patches have read their interior points
                // already.
                if (typeA == 6) {
                    coonsInterior(patch.x);
                    coonsInterior(patch.y);
                }
            }
            if (!withinBudget(8ll * (patchesA.size() + stride), meshBudget) || !patchesA.grow(stride)) {
                return nullptr;
            }
            double *stored = &patchesA[stride * nPatchesA];
            // The 4 by 4 grids are flattened row by row, the layout getPatch expects.
            std::copy(&patch.x[0][0], &patch.x[0][0] + 16, stored);
            std::copy(&patch.y[0][0], &patch.y[0][0] + 16, stored + 16);
            for (int c = 0; c < 4; ++c) {
                const double *from = patch.color[cornerRow[c]][cornerCol[c]].c;
                std::copy(from, from + p.nComps, stored + patchPointValues + c * p.nComps);
            }
            ++nPatchesA;
            // Set for every stored patch, so a chain of continuing patches links each one to its
            // direct predecessor.
            prev = patch;
        }
    }

    std::unique_ptr<GfxPatchMeshShading> shading(new GfxPatchMeshShading(typeA, std::move(patchesA), nPatchesA, p.nComps, std::move(funcsA)));
    return initialized(std::move(shading), res, dict, out, state);
}

std::unique_ptr<GfxShading> GfxPatchMeshShading::copy() const
{
    return std::unique_ptr<GfxShading>(new GfxPatchMeshShading(*this));
}

bool GfxPatchMeshShading::init(GfxResources *res, Dict *dict, OutputDev *out, GfxState *state)
{
    return GfxShading::init(res, dict, out, state)
        && checkFunctions(funcs, 1, "GfxPatchMeshShading: function with wrong input size", "GfxPatchMeshShading: function with wrong output size");
}

// Reverses the storing step of parse. The index is unchecked, and clearing the patch first leaves
// components beyond nComps at zero.
void GfxPatchMeshShading::getPatch(int i, GfxPatch *patch) const
{
    const int stride = patchPointValues + 4 * nComps;
    const double *stored = &patches[stride * i];
    *patch = {};
    std::copy(stored, stored + 16, &patch->x[0][0]);
    std::copy(stored + 16, stored + 32, &patch->y[0][0]);
    for (int c = 0; c < 4; ++c) {
        const double *from = stored + patchPointValues + c * nComps;
        std::copy(from, from + nComps, patch->color[cornerRow[c]][cornerCol[c]].c);
    }
}

// The result points into a buffer owned by this shading: the next call on the same object
// overwrites it, so callers must not keep it or call this concurrently. The overload that fills a
// caller's patch has no such limit.
const GfxPatch *GfxPatchMeshShading::getPatch(int i) const
{
    if (!scratch) {
        scratch = std::make_unique<GfxPatch>();
    }
    getPatch(i, scratch.get());
    return scratch.get();
}

void GfxPatchMeshShading::getParameterizedColor(double t, GfxColor *color) const
{
    double in[funcMaxInputs] = { t };
    evaluateColor(funcs, in, gfxColorMaxComps, color);
}

/*
 * Runs PDF content streams against an output device. display vets the object and wraps it in a
 * parser, go gathers operands until an operator arrives, and execOp finds that operator in a
 * table, checks its operands and calls the handler. The graphics state and the device are saved
 * and restored in step, while a stack of guard depths stops a stream from unwinding states it did
 * not save. A nested interpreter continues its parent's nesting depth and shares its active sets,
 * but owns its graphics state and resource chain.
 */
#include "interpreter/Gfx.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/Error.h"
#include "base/GooTimer.h"
#include "document/PDFDoc.h"
#include "document/PDFRectangle.h"
#include "fonts/GfxFontCache.h"
#include "fonts/GlobalParams.h"
#include "interpreter/GfxResources.h"
#include "interpreter/OutputDev.h"
#include "syntax/Parser.h"
#include "syntax/XRef.h"

namespace {

constexpr TchkType N = tchkNum;

}

#define CHECKS(...) { __VA_ARGS__ }

// A count of zero or more is the exact number of operands the handler receives; a negative count
// is a maximum, so -4 admits zero to four. The type list is matched from the first operand passed
// on. Row order does not matter because findOp hashes the names, but each name must be unique and
// at most three bytes long to be found.
const OpTabEntry Gfx::opTab[] = {
    { "\"", 3, CHECKS(N, N, tchkString), &Gfx::opMoveSetShowText },
    { "'", 1, CHECKS(tchkString), &Gfx::opMoveShowText },
    { "B", 0, CHECKS(tchkNone), &Gfx::opFillStroke },
    { "B*", 0, CHECKS(tchkNone), &Gfx::opEOFillStroke },
    { "BDC", 2, CHECKS(tchkName, tchkProps), &Gfx::opBeginMarkedContent },
    { "BI", 0, CHECKS(tchkNone), &Gfx::opBeginImage },
    { "BMC", 1, CHECKS(tchkName), &Gfx::opBeginMarkedContent },
    { "BT", 0, CHECKS(tchkNone), &Gfx::opBeginText },
    { "BX", 0, CHECKS(tchkNone), &Gfx::opBeginIgnoreUndef },
    { "CS", 1, CHECKS(tchkName), &Gfx::opSetStrokeColorSpace },
    { "DP", 2, CHECKS(tchkName, tchkProps), &Gfx::opMarkPoint },
    { "Do", 1, CHECKS(tchkName), &Gfx::opXObject },
    { "EI", 0, CHECKS(tchkNone), &Gfx::opEndImage },
    { "EMC", 0, CHECKS(tchkNone), &Gfx::opEndMarkedContent },
    { "ET", 0, CHECKS(tchkNone), &Gfx::opEndText },
    { "EX", 0, CHECKS(tchkNone), &Gfx::opEndIgnoreUndef },
    { "F", 0, CHECKS(tchkNone), &Gfx::opFill },
    { "G", 1, CHECKS(N), &Gfx::opSetStrokeGray },
    { "ID", 0, CHECKS(tchkNone), &Gfx::opImageData },
    { "J", 1, CHECKS(tchkInt), &Gfx::opSetLineCap },
    { "K", 4, CHECKS(N, N, N, N), &Gfx::opSetStrokeCMYKColor },
    { "M", 1, CHECKS(N), &Gfx::opSetMiterLimit },
    { "MP", 1, CHECKS(tchkName), &Gfx::opMarkPoint },
    { "Q", 0, CHECKS(tchkNone), &Gfx::opRestore },
    { "RG", 3, CHECKS(N, N, N), &Gfx::opSetStrokeRGBColor },
    { "S", 0, CHECKS(tchkNone), &Gfx::opStroke },
    { "SC", -4, CHECKS(N, N, N, N), &Gfx::opSetStrokeColor },
    { "SCN", -33, CHECKS(tchkSCN, tchkSCN, tchkSCN, tchkSCN, tchkSCN, tchkSCN, tchkSCN, tchkSCN, tchkSCN, tchkSCN, tchkSCN, tchkSCN, tchkSCN, tchkSCN, tchkSCN, tchkSCN, tchkSCN, tchkSCN, tchkSCN, tchkSCN, tchkSCN, tchkSCN, tchkSCN,
                         tchkSCN, tchkSCN, tchkSCN, tchkSCN, tchkSCN, tchkSCN, tchkSCN, tchkSCN, tchkSCN, tchkSCN),
      &Gfx::opSetStrokeColorN },
    { "T*", 0, CHECKS(tchkNone), &Gfx::opTextNextLine },
    { "TD", 2, CHECKS(N, N), &Gfx::opTextMoveSet },
    { "TJ", 1, CHECKS(tchkArray), &Gfx::opShowSpaceText },
    { "TL", 1, CHECKS(N), &Gfx::opSetTextLeading },
    { "Tc", 1, CHECKS(N), &Gfx::opSetCharSpacing },
    { "Td", 2, CHECKS(N, N), &Gfx::opTextMove },
    { "Tf", 2, CHECKS(tchkName, N), &Gfx::opSetFont },
    { "Tj", 1, CHECKS(tchkString), &Gfx::opShowText },
    { "Tm", 6, CHECKS(N, N, N, N, N, N), &Gfx::opSetTextMatrix },
    { "Tr", 1, CHECKS(tchkInt), &Gfx::opSetTextRender },
    { "Ts", 1, CHECKS(N), &Gfx::opSetTextRise },
    { "Tw", 1, CHECKS(N), &Gfx::opSetWordSpacing },
    { "Tz", 1, CHECKS(N), &Gfx::opSetHorizScaling },
    { "W", 0, CHECKS(tchkNone), &Gfx::opClip },
    { "W*", 0, CHECKS(tchkNone), &Gfx::opEOClip },
    { "b", 0, CHECKS(tchkNone), &Gfx::opCloseFillStroke },
    { "b*", 0, CHECKS(tchkNone), &Gfx::opCloseEOFillStroke },
    { "c", 6, CHECKS(N, N, N, N, N, N), &Gfx::opCurveTo },
    { "cm", 6, CHECKS(N, N, N, N, N, N), &Gfx::opConcat },
    { "cs", 1, CHECKS(tchkName), &Gfx::opSetFillColorSpace },
    { "d", 2, CHECKS(tchkArray, N), &Gfx::opSetDash },
    { "d0", 2, CHECKS(N, N), &Gfx::opSetCharWidth },
    { "d1", 6, CHECKS(N, N, N, N, N, N), &Gfx::opSetCacheDevice },
    { "f", 0, CHECKS(tchkNone), &Gfx::opFill },
    { "f*", 0, CHECKS(tchkNone), &Gfx::opEOFill },
    { "g", 1, CHECKS(N), &Gfx::opSetFillGray },
    { "gs", 1, CHECKS(tchkName), &Gfx::opSetExtGState },
    { "h", 0, CHECKS(tchkNone), &Gfx::opClosePath },
    { "i", 1, CHECKS(N), &Gfx::opSetFlat },
    { "j", 1, CHECKS(tchkInt), &Gfx::opSetLineJoin },
    { "k", 4, CHECKS(N, N, N, N), &Gfx::opSetFillCMYKColor },
    { "l", 2, CHECKS(N, N), &Gfx::opLineTo },
    { "m", 2, CHECKS(N, N), &Gfx::opMoveTo },
    { "n", 0, CHECKS(tchkNone), &Gfx::opEndPath },
    { "q", 0, CHECKS(tchkNone), &Gfx::opSave },
    { "re", 4, CHECKS(N, N, N, N), &Gfx::opRectangle },
    { "rg", 3, CHECKS(N, N, N), &Gfx::opSetFillRGBColor },
    { "ri", 1, CHECKS(tchkName), &Gfx::opSetRenderingIntent },
    { "s", 0, CHECKS(tchkNone), &Gfx::opCloseStroke },
    { "sc", -4, CHECKS(N, N, N, N), &Gfx::opSetFillColor },
    { "scn", -33, CHECKS(tchkSCN, tchkSCN, tchkSCN, tchkSCN, tchkSCN, tchkSCN, tchkSCN, tchkSCN, tchkSCN, tchkSCN, tchkSCN, tchkSCN, tchkSCN, tchkSCN, tchkSCN, tchkSCN, tchkSCN, tchkSCN, tchkSCN, tchkSCN, tchkSCN, tchkSCN, tchkSCN,
                         tchkSCN, tchkSCN, tchkSCN, tchkSCN, tchkSCN, tchkSCN, tchkSCN, tchkSCN, tchkSCN, tchkSCN),
      &Gfx::opSetFillColorN },
    { "sh", 1, CHECKS(tchkName), &Gfx::opShFill },
    { "v", 4, CHECKS(N, N, N, N), &Gfx::opCurveTo1 },
    { "w", 1, CHECKS(N), &Gfx::opSetLineWidth },
    { "y", 4, CHECKS(N, N, N, N), &Gfx::opCurveTo2 },
};

#undef CHECKS

// Adding or removing a row means changing numOps as well, otherwise the build stops here.
static_assert(sizeof(Gfx::opTab) / sizeof(Gfx::opTab[0]) == Gfx::numOps);

// Sets the fields both constructors share. state stays null here, so a constructor must create it
// before it pushes a guard or clips.
void Gfx::initCommon(PDFDoc *docA, OutputDev *outA, Dict *resDict, XRef *xrefA)
{
    traceOperators = globalParams && globalParams->getPrintCommands();
    profileOperators = globalParams && globalParams->getProfileCommands();
    doc = docA;
    // An explicitly passed table wins over the document's own; with neither, xref is null.
    xref = xrefA ? xrefA : (docA ? docA->getXRef() : nullptr);
    catalog = docA ? docA->getCatalog() : nullptr;
    out = outA;
    isNested = false;
    abandonStream = false;
    resources = new GfxResources(xref, resDict, nullptr, unmodifiedDocumentFontCache(doc));
    workCount = 0;
    state = nullptr;
    // Counts the state the constructor is about to create, so saveDepth is one more than the
    // number of saves outstanding.
    saveDepth = 1;
    fontDirty = false;
    pendingClip = noClip;
    compatDepth = 0;
    for (double &v : baseCTM) {
        v = 0;
    }
    nestingDepth = 0;
    contentVisible = true;
    markedContentTop = nullptr;
    markedContentDepth = 0;
    markedContentFloor = 0;
    parser = nullptr;
    abortCheckCbk = nullptr;
    abortCheckCbkData = nullptr;
    lastAbortCheck = 0;
    aborted = false;
}

// Starts a page. The device sees the new state through prepareState before startPage, and receives
// the default matrix and a full update before the crop box is clipped or any content is run.
Gfx::Gfx(PDFDoc *docA, OutputDev *outA, int pageNum, Dict *resDict, double hDPI, double vDPI, const PDFRectangle *box, const PDFRectangle *cropBox, int rotate, bool (*abortCheckCbkA)(void *data), void *abortCheckCbkDataA, XRef *xrefA)
{
    initCommon(docA, outA, resDict, xrefA);
    activeSets = std::make_shared<ActiveSets>();
    state = new GfxState(hDPI, vDPI, box, rotate, out->isUpsideDown());
    out->prepareState(state);
    // Records depth 1 as the floor, so that a surplus Q cannot pop the page's initial state.
    pushStateGuard();
    out->startPage(pageNum, state, xref);
    out->setDefaultCTM(state->getCTM());
    out->updateAll(state);
    for (int i = 0; i < 6; ++i) {
        baseCTM[i] = state->getCTM()[i];
    }
    abortCheckCbk = abortCheckCbkA;
    abortCheckCbkData = abortCheckCbkDataA;
    clipToCropBox(cropBox);
}

// Builds an interpreter for content drawn inside other content. It makes no startPage call, and
// isNested keeps the destructor from ending the page that the outer interpreter began.
Gfx::Gfx(PDFDoc *docA, OutputDev *outA, Dict *resDict, const PDFRectangle *box, const PDFRectangle *cropBox, bool (*abortCheckCbkA)(void *data), void *abortCheckCbkDataA, Gfx *parent)
{
    initCommon(docA, outA, resDict, parent ? parent->xref : nullptr);
    isNested = true;
    // Sharing the parent's sets refuses what it is drawing, as a copy would,
    // and the nesting depth continues from the parent's so that distinct
    // patterns nested through interpreters still meet the limit.
    activeSets = parent ? parent->activeSets : std::make_shared<ActiveSets>();
    // Copied by value, unlike the shared sets: later changes to the depth here do not reach the
    // parent.
    nestingDepth = parent ? parent->nestingDepth : 0;
    const double hDPI = parent ? parent->state->getHDPI() : 72;
    const double vDPI = parent ? parent->state->getVDPI() : 72;
    // Stands in when the caller gives no box, since the GfxState constructor is passed a pointer
    // to one either way.
    const PDFRectangle noBox;
    state = new GfxState(hDPI, vDPI, box ? box : &noBox, 0, false);
    pushStateGuard();
    for (int i = 0; i < 6; ++i) {
        baseCTM[i] = state->getCTM()[i];
    }
    abortCheckCbk = abortCheckCbkA;
    abortCheckCbkData = abortCheckCbkDataA;
    clipToCropBox(cropBox);
}

// Intersects the clip with the box by building it as a path. The state is clipped before the
// device, which is handed that updated state, and the path is then cleared so that it does not
// become part of the first path the content draws. A null box leaves the clip alone.
void Gfx::clipToCropBox(const PDFRectangle *cropBox)
{
    if (!cropBox) {
        return;
    }
    state->moveTo(cropBox->x1, cropBox->y1);
    state->lineTo(cropBox->x2, cropBox->y1);
    state->lineTo(cropBox->x2, cropBox->y2);
    state->lineTo(cropBox->x1, cropBox->y2);
    state->closePath();
    state->clip();
    out->clip(state);
    state->clearPath();
}

// The order matters: guards are unwound first, so the device gets its matching restores before
// endPage, and the state is deleted only once no saves hang from it. The resource chain is then
// freed from the innermost scope outwards.
Gfx::~Gfx()
{
    while (!guardDepths.empty()) {
        popStateGuard();
    }
    if (!isNested) {
        out->endPage();
    }
    while (state->hasSaves()) {
        error(syntaxError, -1, "Found state under last state guard. Popping.");
        popOneState();
    }
    delete state;
    while (resources) {
        popResources();
    }
    freeMarkedContent();
}

// Draws one stream or an array of streams. All array elements are checked before anything is
// drawn, so a single bad element rejects the whole array instead of leaving it half drawn.
void Gfx::display(Object *obj, bool topLevel)
{
    // A depth equal to the limit is still drawn; one more is skipped without a message. After an
    // abort, further calls do nothing.
    if (nestingDepth > gfxMaxNestingDepth || aborted) {
        return;
    }
    if (obj->isArray()) {
        for (int i = 0; i < obj->arrayGetLength(); ++i) {
            Object elem = obj->arrayGet(i);
            if (!elem.isStream()) {
                error(syntaxError, -1, "Weird page contents");
                return;
            }
        }
    } else if (!obj->isStream()) {
        error(syntaxError, -1, "Weird page contents");
        return;
    }
    Parser contentParser(xref, obj, false);
    parser = &contentParser;
    go(topLevel);
    // contentParser is about to go out of scope, so the pointer must not outlive it. From here
    // getPos answers -1.
    parser = nullptr;
}

// Adds in long long and clamps, so the counter cannot overflow: with workCount at INT_MAX - 5,
// adding 10 leaves INT_MAX. Negative units count as zero.
void Gfx::addWork(long long units)
{
    const long long sum = static_cast<long long>(workCount) + (units > 0 ? units : 0);
    workCount = sum > INT_MAX ? INT_MAX : static_cast<int>(sum);
}

// Objects that are not commands pile up in args until a command consumes them. Partial updates,
// abort checks and early exits are handled between operators, not during one.
void Gfx::go(bool topLevel)
{
    // The operands live in one fixed buffer: no allocation per operator.
    Object args[maxArgs];
    int numArgs = 0;

    // Paired with popStateGuard at the end: saves the stream leaves open are undone there, and its
    // Q operators cannot reach states saved by the caller.
    pushStateGuard();
    if (topLevel) {
        workCount = 1;
        lastAbortCheck = 0;
    }
    Object obj = parser->getObj();
    while (!obj.isEOF() && !aborted) {
        if (obj.isCmd()) {
            // Cleared before each operator, so a true value afterwards comes from the operator
            // just run.
            abandonStream = false;
            if (traceOperators) {
                obj.print(stdout);
                for (int i = 0; i < numArgs; ++i) {
                    printf(" ");
                    args[i].print(stdout);
                }
                printf("\n");
                fflush(stdout);
            }
            std::unique_ptr<GooTimer> timer;
            if (profileOperators) {
                timer = std::make_unique<GooTimer>();
            }
            execOp(&obj, args, numArgs);
            if (timer) {
                if (OperatorProfileTable *table = out->getProfileHash()) {
                    (*table)[obj.getCmd()].addElement(timer->getElapsed());
                }
            }
            // Drops the operand values now instead of holding them until the slot is next filled,
            // which may be much later.
            for (int i = 0; i < numArgs; ++i) {
                args[i].setToNull();
            }
            numArgs = 0;

            // Read after the handler has run, so work it charged through addWork counts too. With
            // operators that add nothing themselves, a top-level stream starts at 1 and first
            // flushes after its 19999th operator.
            const int old = workCount;
            addWork(1);
            if (old >= 19999) {
                out->partialUpdate();
                workCount = 0;
                // Reset together with workCount; a stale larger value would make the difference
                // below negative and hold back the abort callback.
                lastAbortCheck = 0;
            }
            if (abandonStream) {
                // Cleared before leaving, so that only this stream ends: an enclosing go on the
                // same interpreter carries on with its own content.
                abandonStream = false;
                break;
            }
            if (aborted) {
                // Nested content was aborted: leave without asking again.
                break;
            }
            // Asks the callback once more than 10 units have passed. Starting from workCount 1
            // with plain operators, that is after the 10th operator, when the count is 11, and
            // then after every 11 more until a flush resets both counters.
            if (abortCheckCbk && static_cast<long long>(workCount) - lastAbortCheck > 10) {
                if ((*abortCheckCbk)(abortCheckCbkData)) {
                    aborted = true;
                    break;
                }
                lastAbortCheck = workCount;
            }
        } else if (numArgs < maxArgs) {
            args[numArgs++] = std::move(obj);
        } else {
            // The buffer keeps the first maxArgs operands and drops the later ones; the next
            // operator still runs on what was kept.
            error(syntaxError, getPos(), "Too many args in content stream");
            if (traceOperators) {
                printf("throwing away arg: ");
                obj.print(stdout);
                printf("\n");
                fflush(stdout);
            }
        }
        obj = parser->getObj();
    }

    if (numArgs > 0 && obj.isEOF()) {
        error(syntaxError, getPos(), "Leftover args in content stream");
        if (traceOperators) {
            printf("%d leftovers:", numArgs);
            for (int i = 0; i < numArgs; ++i) {
                printf(" ");
                args[i].print(stdout);
            }
            printf("\n");
            fflush(stdout);
        }
    }

    popStateGuard();
    // Shows whatever was drawn since the last flush. A count of zero means the final operator has
    // just triggered one.
    if (topLevel && workCount > 0) {
        out->partialUpdate();
    }
}

namespace {

// Every operator name has at most three bytes, so a name packs into one
// integer and the table becomes a small open-addressed hash: the lookup runs
// for every operator of every content stream.
constexpr int opHashSize = 256;

// Packs the name with its first byte lowest, so "re" (0x72, 0x65) becomes 0x6572. Zero is returned
// for an empty name or one longer than three bytes, and no table name yields it.
std::uint32_t opKey(const char *name)
{
    std::uint32_t key = 0;
    for (int i = 0; i < 4; ++i) {
        if (name[i] == '\0') {
            return key;
        }
        if (i == 3) {
            return 0; // longer than any operator
        }
        key |= static_cast<std::uint32_t>(static_cast<unsigned char>(name[i])) << (8 * i);
    }
    return 0;
}

// Multiplicative hashing: the product wraps at 32 bits and its top 8 bits give a slot from 0 to
// 255. The shift is tied to opHashSize, so the two must change together.
unsigned opSlot(std::uint32_t key)
{
    return (key * 2654435761u) >> 24;
}

}

const OpTabEntry *Gfx::findOp(const char *name)
{
    struct Table
    {
        std::uint32_t keys[opHashSize] = {};
        const OpTabEntry *entries[opHashSize] = {};
    };
    // Built once, on the first call; C++ makes the initialisation of a local static safe between
    // threads, and the table is only read afterwards.
    static const Table table = [] {
        Table t;
        for (const OpTabEntry &entry : opTab) {
            unsigned slot = opSlot(opKey(entry.name));
            // On a collision the entry moves to the next free slot, wrapping at the end. The table
            // has far fewer rows than slots, so a free one always turns up.
            while (t.entries[slot]) {
                slot = (slot + 1) % opHashSize;
            }
            t.keys[slot] = opKey(entry.name);
            t.entries[slot] = &entry;
        }
        return t;
    }();
    const std::uint32_t key = opKey(name);
    if (key == 0) {
        return nullptr;
    }
    // Follows the same probe path as insertion, so reaching an empty slot proves that the name is
    // absent.
    for (unsigned slot = opSlot(key); table.entries[slot]; slot = (slot + 1) % opHashSize) {
        if (table.keys[slot] == key) {
            return table.entries[slot];
        }
    }
    return nullptr;
}

// Failures differ in reach: an unknown operator, a surplus for a variable count or a wrong type
// skips just this operator, while too few operands for a fixed count abandons the stream.
void Gfx::execOp(Object *cmd, Object args[], int numArgs)
{
    const char *name = cmd->getCmd();
    const OpTabEntry *op = findOp(name);
    if (!op) {
        // A compatDepth above zero silences the message; the operator is ignored either way.
        if (compatDepth == 0) {
            error(syntaxError, getPos(), "Unknown operator '{0:s}'", name);
        }
        return;
    }
    Object *argPtr = args;
    if (op->numArgs >= 0) {
        if (numArgs < op->numArgs) {
            error(syntaxError, getPos(), "Too few ({0:d}) args to '{1:s}' operator", numArgs, name);
            abandonStream = true;
            return;
        }
        // Surplus operands are dropped from the front, because those nearest the operator are
        // taken as its own: "re" after six operands uses args[2] to args[5].
        argPtr += numArgs - op->numArgs;
        numArgs = op->numArgs;
    } else if (numArgs > -op->numArgs) {
        error(syntaxError, getPos(), "Too many ({0:d}) args to '{1:s}' operator", numArgs, name);
        return;
    }
    // numArgs is now either the fixed count or the number actually given, at most the row's
    // maximum, so tchk is not indexed past the types listed in the row.
    for (int i = 0; i < numArgs; ++i) {
        if (!checkArg(&argPtr[i], op->tchk[i])) {
            error(syntaxError, getPos(), "Arg #{0:d} to '{1:s}' operator is wrong type ({2:s})", i, name, argPtr[i].getTypeName());
            return;
        }
    }
    (this->*op->func)(argPtr, numArgs);
}

bool Gfx::checkArg(Object *arg, TchkType type)
{
    switch (type) {
    case tchkBool:
        return arg->isBool();
    case tchkInt:
        return arg->isInt();
    case tchkNum:
        return arg->isNum();
    case tchkString:
        return arg->isString();
    case tchkName:
        return arg->isName();
    case tchkArray:
        return arg->isArray();
    case tchkProps:
        return arg->isDict() || arg->isName();
    case tchkSCN:
        return arg->isNum() || arg->isName();
    // Not reached from the table, where tchkNone appears only in rows that take no operands.
    case tchkNone:
        return false;
    }
    return false;
}

long long Gfx::getPos()
{
    return parser ? parser->getPos() : -1;
}

// The device saves while state is still the one being saved; state then moves to the new top of
// the stack.
void Gfx::saveState()
{
    out->saveState(state);
    state = state->save();
    ++saveDepth;
}

// The reverse order of saveState: the state is restored first, so the device is handed the one it
// returns to. A clip still pending is dropped rather than applied to the restored state. Callers
// check hasSaves first.
void Gfx::popOneState()
{
    state = state->restore();
    out->restoreState(state);
    --saveDepth;
    pendingClip = noClip;
}

// Refuses to go below the current guard, so an unmatched Q gives an error message and changes
// nothing.
void Gfx::restoreState()
{
    if (saveDepth > bottomGuard() && state->hasSaves()) {
        popOneState();
    } else {
        error(syntaxError, -1, "Restoring state when no valid states to pop");
    }
}

void Gfx::pushStateGuard()
{
    guardDepths.push_back(saveDepth);
}

// Restores down to the guard's depth, then removes it. With a guard pushed at depth 1 and two
// saves since, saveDepth is 3 and two states are popped. The floor must be read before the entry
// is removed, or the loop would unwind to the enclosing guard.
void Gfx::popStateGuard()
{
    while (saveDepth > bottomGuard() && state->hasSaves()) {
        popOneState();
    }
    guardDepths.pop_back();
}

// Puts the whole current state aside and works on a copy. The caller must hand the returned
// pointer to restoreStateStack, which deletes the copy and makes the device restore that matches
// the save here. saveDepth does not change.
GfxState *Gfx::saveStateStack()
{
    out->saveState(state);
    GfxState *oldState = state;
    state = state->copy(true);
    return oldState;
}

// Saves made on the copy are popped first, so the device sees a restore for each before the copy
// is deleted. The guard still limits this loop.
void Gfx::restoreStateStack(GfxState *oldState)
{
    while (state->hasSaves()) {
        if (saveDepth <= bottomGuard()) {
            error(syntaxError, -1, "Restoring state when no valid states to pop");
            break;
        }
        popOneState();
    }
    delete state;
    state = oldState;
    out->restoreState(state);
}

// Puts a new scope in front of the current one, which stays linked behind it. Each push needs a
// popResources; the destructor frees any scopes left.
void Gfx::pushResources(Dict *resDict)
{
    resources = new GfxResources(xref, resDict, resources, unmodifiedDocumentFontCache(doc));
}

void Gfx::popResources()
{
    // Read before the delete, since the link is held in the object being freed. Popping the
    // outermost scope leaves resources null, which ends the destructor's loop.
    GfxResources *enclosing = resources->getNext();
    delete resources;
    resources = enclosing;
}

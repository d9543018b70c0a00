/*
 * Tests the Object value type together with the Array and Dict containers it holds. The Object
 * tests cover type checks, moves, copies, printing and reference counts; the container tests cover
 * lookups, copies and resolving references through an XRef. Containers made with new are handed to
 * an Object, which releases them, so tests keep such an owner even where they work on the raw
 * pointer. Several Dict tests depend on entry order, which is insertion order until a lookup in a
 * large dictionary sorts the entries.
 */
#include "syntax/Object.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "base/WalkGuard.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"
#include "syntax/Stream.h"
#include "syntax/XRef.h"
#include "tests/support/ErrorCapture.h"

namespace {

std::string printed(const Object &obj)
{
    char *buffer = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&buffer, &size);
    obj.print(f);
    // The stream must be closed first: open_memstream only guarantees buffer and size after a
    // flush or close. The buffer is then ours to free.
    std::fclose(f);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

// The returned Object takes over the new array, so callers have nothing to delete.
Object makeArray(std::initializer_list<int> values)
{
    auto *array = new Array(nullptr);
    for (int value : values) {
        array->add(Object(value));
    }
    return Object(array);
}

// Zero padding makes byte order the same as numeric order for 0 to 999, which the sorting tests
// rely on. Four characters and the NUL fit the buffer.
std::string keyName(int i)
{
    char name[8];
    std::snprintf(name, sizeof(name), "K%03d", i);
    return name;
}

TEST(ObjectTest, TypesAndTypeNames)
{
    const struct
    {
        Object obj;
        ObjectType type;
        const char *name;
    } cases[] = {
        { Object(true), objBool, "boolean" },
        { Object(7), objInt, "integer" },
        { Object(1.5), objReal, "real" },
        { Object(std::make_unique<GooString>("s")), objString, "string" },
        { Object(objName, "N"), objName, "name" },
        { Object::null(), objNull, "null" },
        { makeArray({}), objArray, "array" },
        { Object(new Dict(nullptr)), objDict, "dictionary" },
        { Object(new MemStream("x", 0, 1, Object(new Dict(nullptr)))), objStream, "stream" },
        { Object(Ref { 3, 0 }), objRef, "ref" },
        { Object(objCmd, "BT"), objCmd, "cmd" },
        { Object::error(), objError, "error" },
        { Object::eof(), objEOF, "eof" },
        { Object(), objNone, "none" },
        { Object(5000000000LL), objInt64, "integer64" },
        { Object(objHexString, std::make_unique<GooString>("h")), objHexString, "hexString" },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.obj.getType(), c.type) << c.name;
        EXPECT_STREQ(c.obj.getTypeName(), c.name);
    }
    // getTypeName still answers for a moved-from Object, while getType aborts on one.
    Object moved(1);
    Object target(std::move(moved));
    EXPECT_STREQ(moved.getTypeName(), "dead");
}

TEST(ObjectTest, GettersAndComparisons)
{
    EXPECT_TRUE(Object(true).getBool());
    EXPECT_EQ(Object(-3).getInt(), -3);
    EXPECT_EQ(Object(2.25).getReal(), 2.25);
    EXPECT_EQ(Object(1LL << 40).getInt64(), 1LL << 40);
    EXPECT_EQ(Object(4).getNum(), 4.0);
    // 2^40 is exactly representable as a double, so comparing for equality is sound.
    EXPECT_EQ(Object(1LL << 40).getNum(), 1099511627776.0);
    EXPECT_EQ(Object(4).getIntOrInt64(), 4);
    EXPECT_TRUE(Object(4).isNum());
    EXPECT_TRUE(Object(1LL << 40).isNum());
    EXPECT_FALSE(Object(true).isNum());
    // A non-number gives the default here, where plain getNum would abort.
    EXPECT_EQ(Object(objName, "x").getNumWithDefaultValue(9.5), 9.5);
    EXPECT_TRUE(Object(objName, "Page").isName("Page"));
    EXPECT_FALSE(Object(objName, "Page").isName("Pages"));
    // The kind has to match as well as the text: a command spelled Page is not the name Page.
    EXPECT_FALSE(Object(objCmd, "Page").isName("Page"));
    EXPECT_TRUE(Object(objCmd, "BT").isCmd("BT"));
    const Object ref(Ref { 12, 3 });
    EXPECT_EQ(ref.getRef(), (Ref { 12, 3 }));
    EXPECT_EQ(ref.getRefNum(), 12);
    EXPECT_EQ(ref.getRefGen(), 3);
    // The explicit length keeps the NUL and the byte after it, which a plain literal would lose.
    EXPECT_EQ(*Object(std::string("a\0b", 3)).getString(), std::string("a\0b", 3));

    Object page(new Dict(nullptr));
    page.dictAdd("Type", Object(objName, "Page"));
    // The argument is compared with the dictionary's Type entry.
    EXPECT_TRUE(page.isDict("Page"));
    EXPECT_FALSE(page.isDict("Pages"));
}

TEST(ObjectTest, MoveLeavesDeadAndFreeLeavesNone)
{
    Object source(std::make_unique<GooString>("text"));
    Object target = std::move(source);
    EXPECT_EQ(*target.getString(), "text");
    // EXPECT_DEATH runs its statement in a child process, so source is unchanged here and can be
    // tried again with the next call.
    EXPECT_DEATH(source.isNull(), "Call to dead object");
    EXPECT_DEATH(source.getType(), "Call to dead object");
    EXPECT_DEATH(source.copy(), "Call to dead object");
    EXPECT_DEATH(source.fetch(nullptr), "Call to dead object");
    EXPECT_DEATH(source.getString(), "Call to dead object");

    // A dead Object may be assigned to, and is fully usable afterwards.
    source = Object(5);
    EXPECT_EQ(source.getInt(), 5);

    target.free();
    // Free leaves the type none, which is different from both dead and null: isNull may be called
    // and answers false.
    EXPECT_TRUE(target.isNone());
    EXPECT_FALSE(target.isNull());

    // Move assignment frees what the target held (leak checking sees it).
    Object array = makeArray({ 1, 2 });
    array = Object(objName, "replaced");
    EXPECT_TRUE(array.isName("replaced"));
}

// The numbers in the messages are ObjectType values, for example 1 for int, 4 for name and 7 for
// dictionary. Reordering that enum changes these texts. Getters that accept several types list
// each of them.
TEST(ObjectTest, WrongTypeGettersAbort)
{
    EXPECT_DEATH(Object(1).getReal(), "Call to Object where the object was type 1, not the expected type 2");
    EXPECT_DEATH(Object(objName, "n").getDict(), "Call to Object where the object was type 4, not the expected type 7");
    EXPECT_DEATH(Object(objName, "n").getNum(), "Call to Object where the object was type 4, not the expected type 1, 14 or 2");
    EXPECT_DEATH(Object(2.5).getIntOrInt64(), "Call to Object where the object was type 2, not the expected type 1 or 14");
    EXPECT_DEATH(Object(3).arrayGetLength(), "Call to Object where the object was type 1, not the expected type 6");
    EXPECT_DEATH(Object(3).dictLookup("A"), "Call to Object where the object was type 1, not the expected type 7");
    EXPECT_DEATH(Object(3).streamGetDict(), "Call to Object where the object was type 1, not the expected type 8");
}

TEST(ObjectTest, CopySharesContainersAndDuplicatesText)
{
    Object name(objName, "Name");
    Object nameCopy = name.copy();
    // Different pointers show that each copy has its own text, so freeing one does not affect the
    // other.
    EXPECT_NE(name.getName(), nameCopy.getName());
    EXPECT_STREQ(nameCopy.getName(), "Name");

    Object text(std::make_unique<GooString>("abc"));
    Object textCopy = text.copy();
    EXPECT_NE(text.getString(), textCopy.getString());
    EXPECT_EQ(*textCopy.getString(), "abc");

    Object array = makeArray({ 1 });
    Object shared = array.copy();
    EXPECT_EQ(shared.getArray(), array.getArray());
    // Adding through one Object shows in the other because copy() only takes another reference to
    // the same array.
    shared.arrayAdd(Object(2));
    EXPECT_EQ(array.arrayGetLength(), 2);

    Object deep = array.deepCopy();
    EXPECT_NE(deep.getArray(), array.getArray());
    deep.arrayAdd(Object(3));
    EXPECT_EQ(array.arrayGetLength(), 2);
    EXPECT_EQ(deep.arrayGetLength(), 3);

    // The shared array outlives the original Object.
    array.free();
    EXPECT_EQ(shared.arrayGet(1).getInt(), 2);

    Object stream(new MemStream("data", 0, 4, Object(new Dict(nullptr))));
    Object streamCopy = stream.copy();
    Object streamDeep = stream.deepCopy();
    EXPECT_EQ(streamCopy.getStream(), stream.getStream());
    // Even deepCopy shares a stream; only arrays and dictionaries are duplicated.
    EXPECT_EQ(streamDeep.getStream(), stream.getStream());
    // stream, streamCopy and streamDeep hold one reference each, so raising the count gives 4. The
    // decRefCnt below takes the extra one back, or the stream would never be freed.
    EXPECT_EQ(stream.getStream()->incRefCnt(), 4);
    stream.getStream()->decRefCnt();
}

TEST(ObjectTest, DeepCopyCopiesNestedContainers)
{
    auto *inner = new Dict(nullptr);
    inner->add("V", Object(1));
    auto *outer = new Array(nullptr);
    outer->add(Object(inner));
    Object original(outer);

    Object deep = original.deepCopy();
    Dict *copiedInner = deep.arrayGetNF(0).getDict();
    EXPECT_NE(copiedInner, inner);
    // Changing the copied inner dictionary must leave the original value at 1, which shows that
    // the copy goes below the top level.
    copiedInner->set("V", Object(2));
    EXPECT_EQ(inner->lookup("V").getInt(), 1);

    Object shallow = original.copy();
    // Array::copy makes a new array but copies its elements as Objects, so the nested dictionary
    // stays shared. Dict::copy differs here, as CopyRebindsNestedDictionaries shows.
    Object rebound(shallow.getArray()->copy(nullptr));
    EXPECT_EQ(rebound.arrayGetNF(0).getDict(), inner);
}

// Hash maps keyed by Ref stay maps, not lists, on 32-bit targets too: the
// object numbers of one generation give as many hashes.
TEST(ObjectTest, RefHashesTellObjectNumbersApart)
{
    std::unordered_set<size_t> hashes;
    for (int num = 0; num < 4096; ++num) {
        hashes.insert(std::hash<Ref>()(Ref { num, 0 }));
    }
    EXPECT_EQ(hashes.size(), 4096u);
    EXPECT_NE(std::hash<Ref>()(Ref { 7, 0 }), std::hash<Ref>()(Ref { 7, 1 }));
}

TEST(ObjectTest, FetchWithoutReference)
{
    const Object value(42);
    EXPECT_EQ(value.fetch(nullptr).getInt(), 42);
    const Object ref(Ref { 5, 0 });
    // With no XRef to ask, fetch gives the reference back unchanged and not null, so callers must
    // be ready to receive a Ref.
    Object unresolved = ref.fetch(nullptr);
    EXPECT_TRUE(unresolved.isRef());
    EXPECT_EQ(unresolved.getRef(), (Ref { 5, 0 }));
}

TEST(ObjectTest, Print)
{
    auto *dict = new Dict(nullptr);
    dict->add("Type", Object(objName, "Page"));
    auto *array = new Array(nullptr);
    array->add(Object(1));
    array->add(Object(objName, "N"));
    array->add(Object(std::make_unique<GooString>("s t")));
    array->add(Object(Ref { 2, 0 }));
    array->add(Object(true));
    array->add(Object::null());
    array->add(Object(0.5));

    // Printing works on a moved-from Object, although most other calls on it abort.
    Object dead(1);
    Object moved(std::move(dead));
    // The rows hold finished strings, so each temporary Object, along with the container it owns,
    // is gone before the comparisons start.
    const struct
    {
        std::string actual;
        std::string expected;
    } cases[] = {
        { printed(Object(dict)), "<< /Type /Page >>" },
        { printed(Object(array)), "[1 /N (s t) 2 0 R true null 0.5]" },
        { printed(Object(false)), "false" },
        { printed(Object(objHexString, std::make_unique<GooString>(std::string("\x00\xff", 2)))), "<00ff>" },
        { printed(Object(-5000000000LL)), "-5000000000" },
        { printed(Object(objCmd, "ET")), "ET" },
        { printed(Object::error()), "<error>" },
        { printed(Object::eof()), "<EOF>" },
        { printed(Object()), "<none>" },
        { printed(dead), "<dead>" },
        { printed(Object(new MemStream("", 0, 0, Object(new Dict(nullptr))))), "<stream>" },
        { printed(Object(new Dict(nullptr))), "<< >>" },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.actual, c.expected);
    }
}

TEST(ObjectTest, SharedContainersAcrossThreads)
{
    const Object shared = makeArray({ 1, 2, 3 });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&shared] {
            // Each round takes and drops two references, 40000 in all over four threads. A count
            // that is not updated atomically could lose some, and the array would be freed too
            // early or leak.
            for (int i = 0; i < 5000; ++i) {
                Object copy = shared.copy();
                Object another = copy.copy();
                copy.free();
            }
        });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(shared.getArray()->getLength(), 3);
    // Exactly one reference is left: raising it gives 2.
    shared.getArray()->incRef();
    // second takes over the reference raised above and releases it when destroyed, so the count
    // ends at zero.
    Object second(shared.getArray());
    EXPECT_EQ(second.arrayGetLength(), 3);
}

TEST(ArrayTest, OutOfRangeAccess)
{
    Array array(nullptr);
    array.add(Object(10));
    array.add(Object(Ref { 4, 1 }));
    const int length = array.getLength();

    Ref ref { 0, 0 };
    EXPECT_TRUE(array.get(-1).isNull());
    EXPECT_TRUE(array.get(length).isNull());
    EXPECT_TRUE(array.get(length, &ref).isNull());
    // The out parameter is written on every path: INVALID for a bad index or a direct value, the
    // reference itself otherwise. No stale value from an earlier call remains.
    EXPECT_EQ(ref, Ref::INVALID());
    EXPECT_TRUE(array.get(-1, &ref).isNull());
    EXPECT_EQ(ref, Ref::INVALID());

    EXPECT_EQ(array.get(0, &ref).getInt(), 10);
    EXPECT_EQ(ref, Ref::INVALID());
    // The array has no XRef, so get returns the reference unresolved.
    EXPECT_TRUE(array.get(1, &ref).isRef());
    EXPECT_EQ(ref, (Ref { 4, 1 }));

    EXPECT_TRUE(array.getNF(-1).isNull());
    // getNF returns a reference, so a bad index needs an object that outlives the call. Arrays and
    // dictionaries share a single null object for this, which the next check confirms by address.
    EXPECT_EQ(&array.getNF(-1), &array.getNF(length));
    Dict dict(nullptr);
    EXPECT_EQ(&array.getNF(99), &dict.lookupNF("Missing"));

    // Removing at a bad index does nothing, so the length stays at 2.
    array.remove(length);
    array.remove(-1);
    EXPECT_EQ(array.getLength(), 2);
    array.remove(0);
    EXPECT_EQ(array.getLength(), 1);
    EXPECT_TRUE(array.getNF(0).isRef());
}

TEST(ArrayTest, GetString)
{
    Array array(nullptr);
    array.add(Object(std::make_unique<GooString>("value")));
    array.add(Object(1));
    GooString out("old");
    // On a wrong type or a bad index the output string keeps its old value.
    EXPECT_FALSE(array.getString(1, &out));
    EXPECT_FALSE(array.getString(5, &out));
    EXPECT_EQ(out, "old");
    EXPECT_TRUE(array.getString(0, &out));
    EXPECT_EQ(out, "value");
}

TEST(ArrayTest, CopyBindsToTheGivenXRef)
{
    XRef first;
    XRef second;
    Array array(&first);
    array.add(makeArray({ 1 }));
    Array *copy = array.copy(&second);
    // copy() binds the new array to the given XRef but shares the nested array, while deepCopy
    // keeps the source's XRef and duplicates it.
    EXPECT_EQ(copy->getXRef(), &second);
    EXPECT_EQ(copy->getNF(0).getArray(), array.getNF(0).getArray());
    Array *deep = array.deepCopy();
    EXPECT_EQ(deep->getXRef(), &first);
    EXPECT_NE(deep->getNF(0).getArray(), array.getNF(0).getArray());
    // These Objects exist only to release the two raw copies.
    Object owner1(copy);
    Object owner2(deep);
}

TEST(DictTest, DuplicateKeysInSmallAndLargeDictionaries)
{
    Dict dict(nullptr);
    dict.add("A", Object(1));
    dict.add("B", Object(2));
    // add does not look for an existing key. The dictionary now has two A entries, and in a small
    // one the later entry wins.
    dict.add("A", Object(3));
    EXPECT_EQ(dict.lookup("A").getInt(), 3);
    EXPECT_EQ(dict.getLength(), 3);

    // 3 + 29 gives 32 entries. At this size the entries may be sorted, and the order of equal keys
    // is then not fixed, so either A is accepted.
    for (int i = 0; i < 29; ++i) {
        dict.add(keyName(i), Object(100 + i));
    }
    ASSERT_EQ(dict.getLength(), 32);
    const int found = dict.lookup("A").getInt();
    EXPECT_TRUE(found == 1 || found == 3);
    for (int i = 0; i < 29; ++i) {
        EXPECT_EQ(dict.lookup(keyName(i)).getInt(), 100 + i);
    }

    dict.set("A", Object(7));
    EXPECT_EQ(dict.getLength(), 32);
    // set changes just one of the duplicates and leaves the other in place. The lookup that
    // follows must still find the changed one.
    int sevens = 0;
    int others = 0;
    for (int i = 0; i < dict.getLength(); ++i) {
        if (std::string(dict.getKey(i)) == "A") {
            (dict.getValNF(i).getInt() == 7 ? sevens : others)++;
        }
    }
    EXPECT_EQ(sevens, 1);
    EXPECT_EQ(others, 1);
    EXPECT_EQ(dict.lookup("A").getInt(), 7);
}

TEST(DictTest, LargeDictionariesSortOnceAndStaySearchable)
{
    Dict dict(nullptr);
    // Keys go in from highest to lowest, so insertion order and sorted order differ and getKey(0)
    // tells which one is in force.
    for (int i = 39; i >= 0; --i) {
        dict.add(keyName(i), Object(i));
    }
    EXPECT_STREQ(dict.getKey(0), "K039");
    EXPECT_TRUE(dict.hasKey("K005"));
    // The lookup sorted the entries.
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(dict.getKey(i), keyName(i));
    }

    // Removing from a sorted dictionary has to close the gap and keep the order. Filling the hole
    // with the last entry, as unsorted removal does, would break later searches.
    dict.remove("K010");
    dict.remove("K000");
    ASSERT_EQ(dict.getLength(), 38);
    for (int i = 1; i < dict.getLength(); ++i) {
        EXPECT_LT(std::string(dict.getKey(i - 1)), std::string(dict.getKey(i)));
    }
    // Starts at 1 because K000 was removed; of the rest only K010 is missing.
    for (int i = 1; i < 40; ++i) {
        EXPECT_EQ(dict.hasKey(keyName(i)), i != 10) << i;
    }

    // Adding a key leaves the dictionary unsorted until the next search.
    dict.set("AAA", Object(1));
    EXPECT_STREQ(dict.getKey(dict.getLength() - 1), "AAA");
    // This lookup sorts again and moves AAA from the last place to the first, since A comes before
    // K.
    EXPECT_EQ(dict.lookup("AAA").getInt(), 1);
    EXPECT_STREQ(dict.getKey(0), "AAA");
}

TEST(DictTest, KeysCompareAsBytes)
{
    Dict dict(nullptr);
    for (int i = 0; i < 32; ++i) {
        dict.add(keyName(i), Object(i));
    }
    dict.add("K", Object(-1));
    dict.add("K\xe9", Object(-2));
    dict.add("K000 ", Object(-3));
    EXPECT_EQ(dict.lookup("K").getInt(), -1);
    EXPECT_EQ(dict.lookup("K\xe9").getInt(), -2);
    EXPECT_EQ(dict.lookup("K000 ").getInt(), -3);
    EXPECT_EQ(dict.lookup("K000").getInt(), 0);
    // K is a prefix of the other keys and so comes first. 0xE9 has to compare as unsigned, above
    // the digit 0 (0x30); as a signed char it would be negative and sort before K000.
    EXPECT_STREQ(dict.getKey(0), "K");
    EXPECT_STREQ(dict.getKey(dict.getLength() - 1), "K\xe9");
    EXPECT_FALSE(dict.hasKey("k000"));
}

// Keys are kept in place, in a shared table or on the heap depending on
// their length and text; every form must keep the exact bytes, survive
// copies of the dictionary and the one-time sort.
TEST(DictTest, KeysOfEveryLengthAndForm)
{
    const std::string longKey(300, 'x');
    // A key's index is also its stored value, which lets checkAll verify every lookup. The entries
    // with a NUL are built with explicit lengths so that the bytes from the NUL on belong to the
    // key.
    const std::vector<std::string> keys = {
        "",
        "W",
        "Length",
        "Subtype",
        "Zqxjkvw",
        "ViewerPreferences",
        "ViewerPreferencesX",
        "NotACommonKeyAtAll!",
        "NotACommonKeyAtAll!!",
        longKey,
        std::string("A\0B", 3),
        std::string("Type\0", 5),
        std::string("QuadPoints\0Rect", 15),
    };
    auto checkAll = [&](const Dict &dict, const char *stage) {
        for (size_t i = 0; i < keys.size(); ++i) {
            EXPECT_EQ(dict.lookup(keys[i]).getInt(), static_cast<int>(i)) << stage << " key " << i;
        }
        // Near misses: a prefix of a stored key, a stored key with one letter more, and the long
        // key one character short. A comparison that ignores length would accept them.
        EXPECT_FALSE(dict.hasKey("Lengt"));
        EXPECT_FALSE(dict.hasKey("SubtypeX"));
        EXPECT_FALSE(dict.hasKey(std::string(299, 'x')));
    };
    auto *dict = new Dict(nullptr);
    Object owner(dict);
    for (size_t i = 0; i < keys.size(); ++i) {
        dict->add(keys[i], Object(static_cast<int>(i)));
    }
    for (size_t i = 0; i < keys.size(); ++i) {
        // The C text ends at the first NUL, as the key's c_str would.
        EXPECT_STREQ(dict->getKey(static_cast<int>(i)), keys[i].c_str()) << i;
    }
    checkAll(*dict, "unsorted");

    // Copies outlive their source.
    auto *copied = new Dict(dict);
    Object copiedOwner(copied);
    Object deepOwner(dict->deepCopy());
    // Frees the source before the copies are checked, so a copy that still pointed at the source's
    // key text would be caught.
    owner.free();
    checkAll(*copied, "copied");
    checkAll(*deepOwner.getDict(), "deep copy");

    // Enough entries to sort: moved keys keep their text.
    for (int i = 0; i < 32; ++i) {
        // Brings the count to 13 + 32 = 45. The suffix makes these keys longer than the plain
        // keyName ones.
        copied->add(keyName(i) + "_padding", Object(100 + i));
    }
    checkAll(*copied, "sorted");
    // getKey cuts a key at its first NUL. That can make neighbours equal but cannot reverse them,
    // so the comparison allows equality.
    for (int i = 1; i < copied->getLength(); ++i) {
        EXPECT_LE(std::string(copied->getKey(i - 1)), std::string(copied->getKey(i)));
    }
    copied->remove("Subtype");
    copied->remove(longKey);
    copied->set("ViewerPreferences", Object(-1));
    EXPECT_FALSE(copied->hasKey("Subtype"));
    EXPECT_FALSE(copied->hasKey(longKey));
    EXPECT_EQ(copied->lookup("ViewerPreferences").getInt(), -1);
    // 8 is this key's index in the list, so the removals and the set did not touch its entry.
    EXPECT_EQ(copied->lookup("NotACommonKeyAtAll!!").getInt(), 8);
}

// Writers on one dictionary from several threads are serialised by its lock.
TEST(DictTest, ConcurrentWritersKeepEveryEntry)
{
    Dict dict(nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&dict, t] {
            for (int i = 0; i < 300; ++i) {
                // The thread number keeps the keys of different threads apart, so 4 * 300 = 1200
                // entries must remain.
                const std::string key = "T" + std::to_string(t) + "LongerKeyNumber" + std::to_string(i);
                dict.set(key, Object(i));
                // The second set has to find the first entry and replace it. A duplicate would
                // raise the count, and a lost write would leave i in place of i + 1.
                dict.set(key, Object(i + 1));
            }
        });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    ASSERT_EQ(dict.getLength(), 1200);
    EXPECT_EQ(dict.lookup("T3LongerKeyNumber299").getInt(), 300);
}

TEST(DictTest, SetAndRemove)
{
    Dict dict(nullptr);
    dict.add("A", Object(1));
    dict.add("B", Object(2));
    dict.add("C", Object(3));
    dict.add("D", Object(4));

    // Setting a key to null removes its entry and does not store a null.
    dict.set("B", Object::null());
    EXPECT_FALSE(dict.hasKey("B"));
    // Unsorted removal moves the last entry into the hole.
    ASSERT_EQ(dict.getLength(), 3);
    EXPECT_STREQ(dict.getKey(0), "A");
    EXPECT_STREQ(dict.getKey(1), "D");
    EXPECT_STREQ(dict.getKey(2), "C");

    // A key that is not there yet is appended, here at index 3, while setting an existing key
    // changes its value in place.
    dict.set("E", Object(5));
    EXPECT_STREQ(dict.getKey(3), "E");
    dict.set("A", Object(10));
    EXPECT_EQ(dict.lookup("A").getInt(), 10);
    EXPECT_EQ(dict.getLength(), 4);

    dict.remove("Missing");
    EXPECT_EQ(dict.getLength(), 4);
    Object dead(1);
    Object taken(std::move(dead));
    // set must refuse a moved-from value. The call dies in a child process, so dict itself is not
    // changed.
    EXPECT_DEATH(dict.set("X", std::move(dead)), "Call to dead object");
}

TEST(DictTest, LookupVariants)
{
    Dict dict(nullptr);
    dict.add("Type", Object(objName, "Font"));
    dict.add("Width", Object(12));
    dict.add("Ref", Object(Ref { 8, 0 }));
    dict.add("Real", Object(1.5));

    EXPECT_TRUE(dict.is("Font"));
    EXPECT_FALSE(dict.is("Page"));
    EXPECT_TRUE(dict.lookup("Missing").isNull());
    EXPECT_TRUE(dict.lookupNF("Missing").isNull());

    Ref ref { 0, 0 };
    EXPECT_TRUE(dict.lookup("Ref", &ref).isRef());
    EXPECT_EQ(ref, (Ref { 8, 0 }));
    EXPECT_EQ(dict.lookup("Width", &ref).getInt(), 12);
    // A direct value resets the out parameter, and so does a missing key. The Ref from the lookup
    // before must not survive.
    EXPECT_EQ(ref, Ref::INVALID());
    EXPECT_TRUE(dict.lookup("Missing", &ref).isNull());
    EXPECT_EQ(ref, Ref::INVALID());
    EXPECT_TRUE(dict.lookupNF("Ref").isRef());

    int value = 0;
    EXPECT_TRUE(dict.lookupInt("Width", nullptr, &value));
    EXPECT_EQ(value, 12);
    value = 0;
    // W is absent, so the second key is tried.
    EXPECT_TRUE(dict.lookupInt("W", "Width", &value));
    EXPECT_EQ(value, 12);
    // The second key is only a fallback for a missing entry. Real exists but is not an integer, so
    // the call fails even though Width would have fitted.
    EXPECT_FALSE(dict.lookupInt("Real", "Width", &value));
    EXPECT_FALSE(dict.lookupInt("Missing", nullptr, &value));

    // Indexes follow the order of the add calls, since this small dictionary has not been sorted.
    EXPECT_EQ(dict.getVal(1).getInt(), 12);
    EXPECT_TRUE(dict.getVal(2, &ref).isRef());
    EXPECT_EQ(ref, (Ref { 8, 0 }));
}

TEST(DictTest, FindAvailableKey)
{
    Dict dict(nullptr);
    EXPECT_EQ(dict.findAvailableKey("F"), "F");
    dict.add("F", Object(1));
    dict.add("F0", Object(2));
    // A free name is returned as it is. Otherwise numbers from 0 are appended until one is free: F
    // and F0 are taken, so F1 is next.
    EXPECT_EQ(dict.findAvailableKey("F"), "F1");
}

TEST(DictTest, CopyRebindsNestedDictionaries)
{
    XRef original;
    XRef other;
    auto *nested = new Dict(&original);
    nested->add("X", Object(1));
    auto *nestedArray = new Array(&original);
    Dict dict(&original);
    dict.add("D", Object(nested));
    dict.add("A", Object(nestedArray));

    Dict *copy = dict.copy(&other);
    Object owner(copy);
    EXPECT_EQ(copy->getXRef(), &other);
    Dict *copiedNested = copy->lookupNF("D").getDict();
    // copy() also duplicates nested dictionaries so that they can be bound to the new XRef. The
    // nested array is still shared.
    EXPECT_NE(copiedNested, nested);
    EXPECT_EQ(copiedNested->getXRef(), &other);
    EXPECT_EQ(copiedNested->lookup("X").getInt(), 1);
    EXPECT_EQ(copy->lookupNF("A").getArray(), nestedArray);

    // The copy constructor keeps the XRef and shares both nested containers, so nothing below the
    // top level is duplicated.
    Dict copied(&dict);
    EXPECT_EQ(copied.getXRef(), &original);
    EXPECT_EQ(copied.lookupNF("D").getDict(), nested);

    Dict *deep = dict.deepCopy();
    Object deepOwner(deep);
    EXPECT_EQ(deep->getXRef(), &original);
    // deepCopy is the variant that duplicates the nested array too.
    EXPECT_NE(deep->lookupNF("A").getArray(), nestedArray);
}

TEST(DictTest, LookupEnsureEncryptedInAnUnencryptedDocument)
{
    Dict dict(nullptr);
    dict.add("Ref", Object(Ref { 8, 0 }));
    dict.add("Value", Object(3));
    ErrorCapture capture;
    // Without an XRef there is no encryption to check, so the results match a plain lookup and no
    // message is reported.
    EXPECT_TRUE(dict.lookupEnsureEncryptedIfNeeded("Ref").isRef());
    EXPECT_EQ(dict.lookupEnsureEncryptedIfNeeded("Value").getInt(), 3);
    EXPECT_TRUE(dict.lookupEnsureEncryptedIfNeeded("Missing").isNull());
    EXPECT_TRUE(capture.empty());
}

TEST(DictTest, LookupEnsureEncryptedRefusesObjectsStoredInClear)
{
    XRef xref;
    const Ref stored = xref.addIndirectObject(Object(objName, "Secret"));
    const unsigned char fileKey[16] = {};
    xref.setEncryption(-4, false, fileKey, 16, 4, 4, CryptAlgorithm::aes128);
    // These two checks set the scene: the document counts as encrypted while the stored object
    // does not. Without both, the refusal below would prove nothing.
    ASSERT_TRUE(xref.isEncrypted());
    ASSERT_FALSE(xref.isRefEncrypted(stored));

    Dict dict(&xref);
    dict.add("JS", Object(stored));
    dict.add("Direct", Object(5));
    ErrorCapture capture;
    EXPECT_TRUE(dict.lookupEnsureEncryptedIfNeeded("JS").isNull());
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].category, syntaxError);
    EXPECT_EQ(records[0].position, -1);
    EXPECT_EQ(records[0].text, "JS is not encrypted and the document is. This may be a hacking attempt");
    // Only values reached through a reference are refused; a direct value is returned as usual.
    EXPECT_EQ(dict.lookupEnsureEncryptedIfNeeded("Direct").getInt(), 5);
}

TEST(DictTest, LookupResolvesReferencesThroughTheXRef)
{
    XRef xref;
    const Ref stored = xref.addIndirectObject(Object(objName, "Target"));
    Dict dict(&xref);
    dict.add("R", Object(stored));
    ErrorCapture capture;
    EXPECT_TRUE(dict.lookup("R").isName("Target"));
    EXPECT_TRUE(dict.lookupEnsureEncryptedIfNeeded("R").isName("Target"));
    Ref ref = Ref::INVALID();
    EXPECT_TRUE(dict.lookup("R", &ref).isName("Target"));
    // The caller gets both the resolved object and the reference it came from, while lookupNF
    // gives only the reference.
    EXPECT_EQ(ref, stored);
    EXPECT_TRUE(dict.lookupNF("R").isRef());

    Array array(&xref);
    array.add(Object(stored));
    EXPECT_TRUE(array.get(0).isName("Target"));
    EXPECT_TRUE(capture.empty());

    Dict unbound(nullptr);
    unbound.add("R", Object(stored));
    // The same reference stays unresolved in a dictionary that has no XRef.
    EXPECT_TRUE(unbound.lookup("R").isRef());
}

TEST(DictTest, ObjectForwarders)
{
    Object dict(new Dict(nullptr));
    dict.dictAdd("A", Object(1));
    dict.dictSet("B", Object(2));
    dict.setDictEntry("C", Object(3));
    dict.dictRemove("A");
    EXPECT_EQ(dict.dictGetLength(), 2);
    EXPECT_EQ(dict.dictLookup("B").getInt(), 2);
    EXPECT_EQ(dict.dictLookupNF("C").getInt(), 3);
    // Removing A moved the last entry into its place, so C is now at index 0 and B at index 1.
    EXPECT_STREQ(dict.dictGetKey(0), "C");
    EXPECT_EQ(dict.dictGetVal(1).getInt(), 2);
    EXPECT_EQ(dict.dictGetValNF(0).getInt(), 3);

    Object stream(new MemStream("abc", 0, 3, dict.copy()));
    EXPECT_TRUE(stream.streamReset());
    // The copy passed to the stream shares its dictionary, so both report the same pointer.
    EXPECT_EQ(stream.streamGetDict(), dict.getDict());
}

// Ref keys hash through syntax/Object.h; the generation is part of the key.
TEST(ObjectTest, RefKeysAWalkGuard)
{
    WalkSet<Ref> walk(4);
    WalkGuard form(walk, Ref { 5, 0 });
    ASSERT_TRUE(form);
    EXPECT_TRUE(WalkGuard(walk, Ref { 5, 1 }));
    // form is still alive and holds { 5, 0 }, so a second guard on the same reference reports
    // re-entry. The guard with generation 1 was let in.
    EXPECT_TRUE(WalkGuard(walk, Ref { 5, 0 }).reentered());
}

} // namespace

/*
 * Exercises reading and writing trees in their text and binary forms, through strings, byte
 * buffers, streams and files. Helpers turn a tree into bytes with writeTo and bytes into a tree
 * through a ByteBuffer, so a test can write a tree, read it back and compare the two, or feed
 * handmade bytes and expect a tree or null. A read returns a new tree that the caller owns. The
 * file tests work in a folder of their own, created before each test and removed after it.
 */
#include "utils/treenodereader.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

String s(const char16_t* text) { return String(text); }

std::unique_ptr<TreeNode> fromBytes(const std::string& bytes) {
    // The size comes from the string and not from a terminator, so zero bytes in the data survive.
    // For the same reason literals containing zeros are given with an explicit length below.
    ByteBuffer buffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    return std::unique_ptr<TreeNode>(readTreenodeBuffer(buffer));
}

std::string binaryOf(const TreeNode& node, bool version2) {
    std::ostringstream out;
    COutStream stream(out);
    writeTo(node, stream, 0, true, version2);
    return out.str();
}

std::string textBytesOf(const TreeNode& node) {
    std::ostringstream out;
    COutStream stream(out);
    writeTo(node, stream, 0, false);
    return out.str();
}

// Same labels, texts and shape.
bool sameTree(const TreeNode& a, const TreeNode& b) {
    // Comparing the child counts first lets the loop index both trees with one bound.
    if (a.label() != b.label() || a.text() != b.text() || a.childCount() != b.childCount()) {
        return false;
    }
    for (uint32_t i = 0; i < a.childCount(); ++i) {
        if (!sameTree(*a.childAt(i), *b.childAt(i))) {
            return false;
        }
    }
    return true;
}

// The children bring the hard cases: a rectangle held in nested nodes, braces and a line break
// inside a text, two identical nodes whose strings can be pooled, a node without text, and a
// character outside code page 1252.
TreeNode sampleTree() {
    TreeNode root(s(u"Root"), s(u"top \"quoted\" value"));
    auto* a = new TreeNode(s(u"Window.Size"), TreeRect{1, 2, 300, 400});
    root.addChild(a);
    root.addChild(new TreeNode(s(u"Name"), s(u"Caf\u00e9 {braces}\r\nsecond line")));
    root.addChild(new TreeNode(s(u"Name"), s(u"Caf\u00e9 {braces}\r\nsecond line")));
    root.addChild(new TreeNode(s(u"Empty")));
    root.addChild(new TreeNode(s(u"path/to\\x~y_z-1"), s(u"\U0001F3B5 wide")));
    return root;
}

class TreeFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name together keep tests that run at the same time out of
        // each other's folders.
        mDir = fs::temp_directory_path() / ("treenode_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(mDir);
    }
    void TearDown() override { fs::remove_all(mDir); }
    String path(const std::string& name) const {
        return String::fromNarrow((mDir / name).string().c_str(), -1);
    }
    void writeRaw(const std::string& name, const std::string& bytes) const {
        // The unnamed stream is closed at the end of the statement, so the bytes are in the file
        // before the caller goes on.
        std::ofstream(mDir / name, std::ios::binary) << bytes;
    }
    fs::path mDir;
};

TEST(TreeText, ToTextLayout) {
    TreeNode root(s(u"A"), s(u"say \"hi\""));
    auto* child = new TreeNode(s(u"B"));
    child->addChild(new TreeNode(s(u"C"), s(u"1")));
    root.addChild(child);
    // Quotes inside a text are doubled, a node without text gets no quotes, and braces appear only
    // around children. Each level indents by one tab and each line ends in a carriage return and a
    // line feed.
    EXPECT_EQ(toText(root), u"A \"say \"\"hi\"\"\"\r\n{\r\n\tB\r\n\t{\r\n\t\tC \"1\"\r\n\t}\r\n}\r\n");
}

TEST(TreeText, RoundTripsThroughEveryForm) {
    const TreeNode tree = sampleTree();
    std::unique_ptr<TreeNode> viaString(readTreenodeText(toText(tree)));
    ASSERT_NE(viaString, nullptr);
    EXPECT_TRUE(sameTree(*viaString, tree));
    std::unique_ptr<TreeNode> viaUtf16 = fromBytes(textBytesOf(tree));
    ASSERT_NE(viaUtf16, nullptr);
    EXPECT_TRUE(sameTree(*viaUtf16, tree));
    std::unique_ptr<TreeNode> viaV2 = fromBytes(binaryOf(tree, true));
    ASSERT_NE(viaV2, nullptr);
    EXPECT_TRUE(sameTree(*viaV2, tree));
    EXPECT_EQ(viaV2->childAt(4)->text(), u"\U0001F3B5 wide");
    std::unique_ptr<TreeNode> viaV1 = fromBytes(binaryOf(tree, false));
    ASSERT_NE(viaV1, nullptr);
    // Version 1 stores one byte per character in code page 1252, which includes the accented e, so
    // this text comes back whole.
    EXPECT_EQ(viaV1->childAt(1)->text(), u"Caf\u00e9 {braces}\r\nsecond line");
    // The note is one character made of two UTF-16 units, and it becomes a single question mark,
    // not two.
    EXPECT_EQ(viaV1->childAt(4)->text(), u"? wide");   // outside 1252
}

TEST(TreeText, ParsesTheCasesOfTheForm) {
    struct Case {
        const char16_t* text;
        const char16_t* expected;   // toText of the result, or null for a failed read
    };
    // A node is a label, a quoted text or both, and blanks end a label: "{ my label }" gives two
    // children, and a second text in a row starts a node with an empty label. Input left over
    // after the root is ignored, so "my label" reads as "my" and a spare brace after a closed
    // block does no harm. A closing brace before any block has opened fails the read. The root's
    // own text may run to the end of the input, but an open text or block inside braces fails.
    const Case cases[] = {
        {u"", u"\r\n"},
        {u"Root", u"Root\r\n"},
        {u"Root \"v\"\r\n", u"Root \"v\"\r\n"},
        {u"\"only text\" {\r\n a b \"1\" \"2\" }", u" \"only text\"\r\n{\r\n\ta\r\n\tb \"1\"\r\n\t \"2\"\r\n}\r\n"},
        {u"R { my label }", u"R\r\n{\r\n\tmy\r\n\tlabel\r\n}\r\n"},
        {u"my label", u"my\r\n"},
        {u"R { \"unterminated", nullptr},
        {u"R { a", nullptr},
        {u"R { a } }", u"R\r\n{\r\n\ta\r\n}\r\n"},
        {u"R { \u00e9 }", nullptr},
        {u"}", nullptr},
        {u"R }", nullptr},
        {u"R \"t\" }", nullptr},
        {u"\"t\" }", nullptr},
        {u"{ a }", u"\r\n{\r\n\ta\r\n}\r\n"},
        {u"R \"open to the end", u"R \"open to the end\"\r\n"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<TreeNode> tree(readTreenodeText(s(c.text)));
        if (c.expected == nullptr) {
            // Wraps the input in a node only to print it when the check fails.
            EXPECT_EQ(tree, nullptr) << toText(TreeNode(s(c.text))).toNarrowArray();
        } else {
            ASSERT_NE(tree, nullptr);
            EXPECT_EQ(toText(*tree), c.expected);
        }
    }
}

TEST(TreeText, LineCounterCountsLineEndsOnce) {
    ByteBuffer data("A\r\n{\r\n\tb\n\t#\r\n}", 14);
    TreeNodeReader reader(data);
    reader.read(nullptr, 0);
    TreeNodeTextParser parser(reader, false, false);
    std::unique_ptr<TreeNode> root(parser.parseRoot());
    EXPECT_TRUE(parser.failed());
    // Lines count from 0 and a carriage return with its line feed counts once. Two such pairs and
    // one bare line feed come before the # that stops the parser, which gives 3; the line end
    // after it is not reached.
    EXPECT_EQ(parser.line(), 3);
}

TEST(TreeReader, SniffsTheFirstTwoBytes) {
    // Only a mark: an empty root.
    std::unique_ptr<TreeNode> empty = fromBytes("\xFF\xFE");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(toText(*empty), u"\r\n");
    // Unknown version: 8-bit text from the third byte.
    std::unique_ptr<TreeNode> unknown = fromBytes(std::string("\x00\x03" "Label \"x\"", 11));
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(unknown->label(), u"Label");
    // Without a mark: code page 1252.
    std::unique_ptr<TreeNode> cp1252 = fromBytes("L \"\x80\xE9\"");
    ASSERT_NE(cp1252, nullptr);
    // Byte 0x80 tells code page 1252 from Latin-1: here it is the euro sign, there a control
    // character.
    EXPECT_EQ(cp1252->text(), u"\u20AC\u00E9");
    // Big-endian mark.
    std::unique_ptr<TreeNode> big = fromBytes(std::string("\xFE\xFF\x00L\x00 \x00\"\x00\xE9\x00\"", 12));
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->text(), u"\u00E9");
    // A String starting with U+FEFF skips it.
    std::unique_ptr<TreeNode> marked(readTreenodeText(s(u"\uFEFFL \"v\"")));
    ASSERT_NE(marked, nullptr);
    EXPECT_EQ(marked->label(), u"L");
    // Empty buffer: the unknown version, then an empty root.
    std::unique_ptr<TreeNode> nothing = fromBytes("");
    ASSERT_NE(nothing, nullptr);
}

TEST(TreeBinary, GoldenBytes) {
    TreeNode root(s(u"A"), s(u"B"));
    root.addChild(new TreeNode(s(u"A"), s(u"B")));
    // After the two version bytes, each node is its label, its text, a child count and its
    // children, with numbers stored high byte first. Kind 0 is a literal with its length in bytes;
    // kind 1 refers to an earlier literal by number. Labels and texts share one numbering, so A is
    // 0 and B is 1, and the child's fields are references to them. The sizes add up as
    // 2+7+7+4+5+5+4 = 34.
    const std::string v2("\x00\x02"
                         "\x00\x00\x00\x00\x02\x00\x41"
                         "\x00\x00\x00\x00\x02\x00\x42"
                         "\x00\x00\x00\x01"
                         "\x01\x00\x00\x00\x00"
                         "\x01\x00\x00\x00\x01"
                         "\x00\x00\x00\x00",
                         34);
    // Version 1 differs in the version byte and in using one byte per character, so the two
    // literals shrink by one byte each, from 34 to 32 in all.
    const std::string v1("\x00\x01"
                         "\x00\x00\x00\x00\x01\x41"
                         "\x00\x00\x00\x00\x01\x42"
                         "\x00\x00\x00\x01"
                         "\x01\x00\x00\x00\x00"
                         "\x01\x00\x00\x00\x01"
                         "\x00\x00\x00\x00",
                         32);
    EXPECT_EQ(binaryOf(root, true), v2);
    EXPECT_EQ(binaryOf(root, false), v1);
    std::unique_ptr<TreeNode> back = fromBytes(v1);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(sameTree(*back, root));

    TreeNode blanks;
    blanks.addChild(new TreeNode());
    // Empty strings are not pooled: the child repeats the zero-length literal where a reference
    // would begin with 1.
    EXPECT_EQ(binaryOf(blanks, true), std::string("\x00\x02" "\x00\x00\x00\x00\x00" "\x00\x00\x00\x00\x00"
                                                  "\x00\x00\x00\x01" "\x00\x00\x00\x00\x00" "\x00\x00\x00\x00\x00"
                                                  "\x00\x00\x00\x00",
                                                  30));
}

TEST(TreeBinary, BadDataIsRefusedOrEmpty) {
    struct Case {
        std::string bytes;
        bool readable;
    };
    // A reference to an unknown number costs one string only, since its five bytes are complete
    // and the next field still begins in the right place. The other cases leave no field that can
    // be read on from, so the whole read fails.
    const Case cases[] = {
        // A reference to a number never pooled reads as empty.
        {std::string("\x00\x02" "\x01\x00\x00\x00\x07" "\x00\x00\x00\x00\x00" "\x00\x00\x00\x00", 16), true},
        // A literal longer than the data.
        {std::string("\x00\x02" "\x00\x00\x00\x00\x08\x00\x41", 9), false},
        // A literal of 0xFFFFFFFF bytes.
        {std::string("\x00\x02" "\x00\xFF\xFF\xFF\xFF\x00\x41", 9), false},
        // A child count of 0xFFFFFFFF with three bytes left.
        {std::string("\x00\x02" "\x00\x00\x00\x00\x00" "\x00\x00\x00\x00\x00" "\xFF\xFF\xFF\xFF" "\x00\x00\x00", 19),
         false},
        // An unknown field kind.
        {std::string("\x00\x02\x05", 3), false},
        // Cut inside a length.
        {std::string("\x00\x01\x00\x00\x00", 5), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fromBytes(c.bytes) != nullptr, c.readable);
    }
}

TEST(TreeBinary, DeepNestingFailsTheRead) {
    std::string chain("\x00\x02", 2);
    for (int i = 0; i < 100000; ++i) {
        // Each 14 bytes are a node with empty label and text and one child, so every node lies a
        // level deeper. Reading such a chain without a depth limit could exhaust the stack.
        chain += std::string("\x00\x00\x00\x00\x00" "\x00\x00\x00\x00\x00" "\x00\x00\x00\x01", 14);
    }
    EXPECT_EQ(fromBytes(chain), nullptr);
    std::string shallow("\x00\x02", 2);
    for (int i = 0; i < 999; ++i) {
        shallow += std::string("\x00\x00\x00\x00\x00" "\x00\x00\x00\x00\x00" "\x00\x00\x00\x01", 14);
    }
    // The childless node ends the chain at 1000 nested nodes, a depth that must still be readable.
    shallow += std::string("\x00\x00\x00\x00\x00" "\x00\x00\x00\x00\x00" "\x00\x00\x00\x00", 14);
    EXPECT_NE(fromBytes(shallow), nullptr);
}

TEST(TreeText, DeepNestingFailsTheRead) {
    // Each brace opens another unnamed node, so the text parser needs a depth limit as well.
    EXPECT_EQ(std::unique_ptr<TreeNode>(readTreenodeText(String(u'{', 100000))), nullptr);
    std::u16string fine;
    for (int i = 0; i < 999; ++i) {
        fine += u"a {";
    }
    fine += std::u16string(999, u'}');
    EXPECT_NE(std::unique_ptr<TreeNode>(readTreenodeText(String(std::u16string_view(fine)))), nullptr);
}

TEST_F(TreeFiles, WriteAndReadEveryForm) {
    const TreeNode tree = sampleTree();
    struct Form {
        const char* name;
        bool binary;
        bool version2;
    };
    for (const Form& form : {Form{"t.txt", false, false}, Form{"v1.bin", true, false}, Form{"v2.bin", true, true}}) {
        ASSERT_TRUE(writeTreenodeFile(tree, path(form.name), form.binary, form.version2));
        // The temporary file beside the target must be gone once a write has succeeded.
        EXPECT_FALSE(fs::exists(mDir / (std::string(form.name) + ".tmp")));
        std::unique_ptr<TreeNode> back(readTreenodeFile(path(form.name)));
        ASSERT_NE(back, nullptr);
        // The child has no "none" below it, so the default comes back; its own rectangle is read
        // from its corner nodes.
        EXPECT_EQ(back->childAt(0)->getRect(s(u"none"), TreeRect{}), TreeRect{});
        EXPECT_EQ(back->childAt(0)->asRect(), (TreeRect{1, 2, 300, 400}));
    }
    // A name outside ASCII opens too.
    ASSERT_TRUE(writeTreenodeFile(tree, path("caf\xC3\xA9.txt"), false, false));
    EXPECT_NE(std::unique_ptr<TreeNode>(readTreenodeFile(path("caf\xC3\xA9.txt"))), nullptr);
    // A missing file gives null, unlike an empty buffer, which gives an empty root.
    EXPECT_EQ(readTreenodeFile(path("missing.txt")), nullptr);
}

TEST_F(TreeFiles, FailedWriteKeepsTheOldFile) {
    // Folders that do not exist are not created; the write reports failure.
    EXPECT_FALSE(writeTreenodeFile(sampleTree(), path("no/such/folder/t.txt"), false, false));
    writeRaw("keep.txt", "Old \"value\"");
    // A folder holding the temporary's name makes the write fail before the target is touched, so
    // the old text can still be read.
    fs::create_directory(mDir / "keep.txt.tmp");   // the temporary cannot be made
    EXPECT_FALSE(writeTreenodeFile(sampleTree(), path("keep.txt"), false, false));
    std::unique_ptr<TreeNode> old(readTreenodeFile(path("keep.txt")));
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->text(), u"value");
}

TEST_F(TreeFiles, StreamSourceReadsFromItsStart) {
    writeRaw("plain.txt", "Plain { x \"1\" }");
    InFileStream stream(path("plain.txt"), std::ios::in | std::ios::binary);
    std::unique_ptr<TreeNode> tree(readTreenodeInStream(stream));
    ASSERT_NE(tree, nullptr);
    // x is a direct child of the root, so its text "1" is found and read as a number.
    EXPECT_EQ(tree->getInt(s(u"x"), 0), 1);
}

}   // namespace

// read_literal_file: the three sorts of failure, decoding, line ends; and access to values.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "datafiles/literal.h"

namespace {

namespace fs = std::filesystem;
using datafiles::AccessError;
using datafiles::LiteralError;
using datafiles::LiteralValue;
using datafiles::read_literal_file;
using datafiles::text_form;

// The framework builds a new fixture for each test, so a test starts with an empty directory and
// leaves nothing for the next one.
class ReadFile : public testing::Test {
  protected:
    // The process id in the name keeps test processes that run at the same time out of each
    // other's directory.
    fs::path dir = fs::path(testing::TempDir()) / ("datafiles_read_" + std::to_string(getpid()));
    fs::path file = dir / "data.txt";

    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the reader opens it. Binary mode keeps carriage returns and invalid bytes as given.
    void write(const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

    // Hands back a copy of the error so that a test can check its parts one by one. An exception
    // of another type passes through and fails the test.
    LiteralError failure(const fs::path& name) {
        try {
            read_literal_file(name);
        } catch (const LiteralError& error) {
            return error;
        }
        // This macro marks the test as failed but does not return, so a value of the right type
        // must still follow.
        ADD_FAILURE() << "read without failure";
        return LiteralError(LiteralError::Sort::open, "", 0, 0, "");
    }
};

TEST_F(ReadFile, MissingFileIsAnOpenFailure) {
    const LiteralError error = failure(dir / "missing.txt");
    EXPECT_EQ(error.sort(), LiteralError::Sort::open);
    EXPECT_EQ(error.file(), (dir / "missing.txt").string());
    EXPECT_EQ(std::string(error.what()),
              (dir / "missing.txt").string() + ": cannot be opened: No such file or directory");
    EXPECT_EQ(failure(dir).sort(), LiteralError::Sort::open);  // a directory cannot be read
}

TEST_F(ReadFile, UnreadableFileIsAnOpenFailure) {
    write("1");
    fs::permissions(file, fs::perms::none);
    // Root reads a file whatever its permission bits say, so the failure could not be provoked
    // there.
    if (access(file.c_str(), R_OK) == 0) GTEST_SKIP() << "running with rights to read anything";
    EXPECT_EQ(failure(file).sort(), LiteralError::Sort::open);
}

TEST_F(ReadFile, InvalidUtf8IsADecodeFailureWithItsLine) {
    for (const std::string& bytes :
         {std::string("[1,\n2,\n# caf\xe9\n]"), std::string("[\n\n'\xed\xa0\x80']"),
          std::string("\n\n\xf8"),
          std::string("[1;\n\n'\xff']")}) {  // a fault on line 1 too: the bad byte is named
        write(bytes);
        const LiteralError error = failure(file);
        EXPECT_EQ(error.sort(), LiteralError::Sort::decode);
        EXPECT_EQ(error.line(), 3);
        EXPECT_EQ(error.file(), file.string());
        // The column is taken from the error itself, so this checks the wording and the line but
        // not which column is reported.
        EXPECT_EQ(error.redacted(), file.string() + ": line 3, column " +
                                        std::to_string(error.column()) + ": not valid UTF-8");
    }
}

TEST_F(ReadFile, MalformedTextNamesFileLineAndReason) {
    write("{\n  'a': 1;\n}");
    const LiteralError error = failure(file);
    EXPECT_EQ(error.sort(), LiteralError::Sort::malformed);
    EXPECT_EQ(error.line(), 2);
    EXPECT_EQ(std::string(error.what()),
              file.string() + ": line 2: expected ',' or '}' after a map entry, found ';'");
    // The redacted form drops the character found in the file and gives its column instead: two
    // blanks, 'a' in 3 to 5, the colon in 6, a blank, 1 in 8, the semicolon in 9.
    EXPECT_EQ(error.redacted(),
              file.string() + ": line 2, column 9: expected ',' or '}' after a map entry");
    EXPECT_EQ(failure(dir / "missing.txt").redacted(),
              (dir / "missing.txt").string() + ": cannot be opened: No such file or directory");
}

TEST_F(ReadFile, ByteOrderMarkAndLineEnds) {
    write("\xef\xbb\xbf# comment\r\n{'a': '''x\r\ny\rz''',\r\n 'b': [1,\r2]}\r\n");
    const LiteralValue value = read_literal_file(file);
    // Both the CR LF pair and the lone CR inside the text become a single line feed.
    EXPECT_EQ(value.at("a").as_text(), "x\ny\nz");
    EXPECT_EQ(value.at("b").size(), 2u);
    // The literal is split because a hex escape takes in every hex digit after it, and the 1 would
    // become part of the last byte.
    write(
        "\xef\xbb\xbf\xef\xbb\xbf"
        "1");  // only one mark is skipped
    EXPECT_EQ(failure(file).sort(), LiteralError::Sort::malformed);
    write("\r\n\r\n\r\n  [1,\r\n   2\r\n   3]\r\n");
    EXPECT_EQ(failure(file).line(), 6);
}

TEST_F(ReadFile, RelativeNameFromTheWorkingDirectory) {
    write("[1]");
    // The working directory belongs to the whole process, so it is put back before TearDown
    // removes the directory.
    const fs::path before = fs::current_path();
    fs::current_path(dir);
    EXPECT_EQ(read_literal_file("data.txt").size(), 1u);
    fs::current_path(before);
}

// "[0, 1, ..., count - 1]": already in its written form.
std::string numbers(int count) {
    std::string text = "[";
    for (int i = 0; i < count; ++i) text += (i > 0 ? ", " : "") + std::to_string(i);
    return text + "]";
}

TEST_F(ReadFile, LargeFilesAndFilesThatTellNoSize) {
    // Three bytes a number, sixteen a node: the value outgrows the room first made for it.
    const std::string large = numbers(400000);
    write(large);
    const LiteralValue value = read_literal_file(file);
    // A shorter list must end the test here, before the last position is asked for.
    ASSERT_EQ(value.size(), 400000u);
    EXPECT_EQ(value.at(399999).as_integer(), 399999);
    EXPECT_EQ(text_form(value), large);

    // A pipe tells no size: the reading grows its room as the bytes come.
    const fs::path pipe = dir / "pipe.txt";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const std::string piped = numbers(50000);
    // Opening a pipe for writing waits until a reader opens it, so the writer needs its own
    // thread. The text, about 339 KB, exceeds a pipe's usual 64 KiB buffer and arrives in pieces;
    // closing the stream gives the reader its end of file.
    std::thread writer([&] { std::ofstream(pipe, std::ios::binary) << piped; });
    const LiteralValue from_pipe = read_literal_file(pipe);
    writer.join();
    EXPECT_EQ(text_form(from_pipe), piped);
}

TEST(Values, CopiesOutliveWhatTheyWereCopiedFrom) {
    // Held in an optional so that the original can be destroyed halfway through, while the values
    // taken from it live on.
    std::optional<LiteralValue> file = datafiles::parse_literal(
        "{'a': ['x\\ty', {'k': 2.5}], 'b': 'plain', 'c': [None, True, -7]}");
    const LiteralValue whole = *file;         // shares the block
    const LiteralValue part = file->at("a");  // shares it too
    const LiteralValue text = file->at("b");
    const LiteralValue own = file->at("a").copy();  // a block of its own
    const LiteralValue built = LiteralValue::list({file->at("c"), part});
    LiteralValue assigned = LiteralValue::integer(1);
    assigned = file->at("a").at(1);
    // Everything below is checked after the original is gone.
    file.reset();
    EXPECT_EQ(text_form(whole),
              "{'a': ['x\\ty', {'k': 2.5}], 'b': 'plain', 'c': [None, True, -7]}");
    EXPECT_EQ(text_form(part), "['x\\ty', {'k': 2.5}]");
    EXPECT_EQ(text_form(text), "plain");
    EXPECT_EQ(text_form(built), "[[None, True, -7], ['x\\ty', {'k': 2.5}]]");
    EXPECT_EQ(text_form(assigned), "{'k': 2.5}");
    EXPECT_TRUE(part == whole.at("a"));
    EXPECT_TRUE(own == part);
    // Equal addresses prove that the block is shared, which equal contents could not; the next
    // check shows the opposite for the copy.
    EXPECT_EQ(part.at(0).as_text().data(), whole.at("a").at(0).as_text().data());
    EXPECT_NE(own.at(0).as_text().data(), whole.at("a").at(0).as_text().data());
    // The source lies inside the value being replaced, so the old block must not be released
    // before the part has been taken over.
    assigned = assigned.at("k");  // from a part of itself
    EXPECT_EQ(assigned.as_double(), 2.5);
}

TEST(Access, ValuesAndTheirErrors) {
    const LiteralValue value = datafiles::parse_literal(
        "[{'Comando': '1', 'Texto': 'Olá'}, {1: 'one', None: 'none', 1.5: 'x'}]");
    EXPECT_EQ(value.size(), 2u);
    EXPECT_TRUE(value.at(0).at("Texto").equals_text("Olá"));
    EXPECT_FALSE(value.at(0).at("Texto").equals_text("Ola"));
    EXPECT_FALSE(value.at(1).at(LiteralValue::integer(1)).equals_text("One"));
    EXPECT_FALSE(LiteralValue::integer(1).equals_text("1"));
    EXPECT_EQ(value.at(1).at(LiteralValue()).as_text(), "none");
    // Keys match by kind as well as by number: neither 1.0 nor True finds the entry under the
    // whole number 1.
    EXPECT_FALSE(value.at(1).find(LiteralValue::floating(1.0)));
    EXPECT_FALSE(value.at(1).find(LiteralValue::boolean(true)));

    // Returns the error's text, or a fixed phrase when nothing is thrown, so that a missing
    // failure shows up as a mismatch in the comparison.
    const auto message = [](auto&& access) -> std::string {
        try {
            access();
        } catch (const AccessError& error) {
            return error.what();
        }
        return "no failure";
    };
    EXPECT_EQ(message([&] { value.at(2); }), "position 2 is past the end of a list of 2");
    EXPECT_EQ(message([&] { value.at(0).at("Senha"); }), "missing key 'Senha'");
    EXPECT_EQ(message([&] { value.at(1).at(LiteralValue::integer(2)); }), "missing key 2");
    EXPECT_EQ(message([&] { value.at(1).at(LiteralValue::floating(0.1)); }), "missing key 0.1");
    EXPECT_EQ(message([&] { value.at("Comando"); }), "expected a map, found list");
    EXPECT_EQ(message([&] { value.at(0).at(0); }), "expected a list, found map");
    EXPECT_EQ(message([&] { value.at(0).at("Texto").size(); }), "expected a list, found text");
    EXPECT_EQ(message([&] { value.at(0).at("Comando").as_integer(); }),
              "expected a whole number, found text");
}

}  // namespace

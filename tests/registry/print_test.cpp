// The printers: header and item lines, values by type, and codes that have no name.
#include "fixture.h"

#include "registry/record.h"

#include <regex>

namespace {

// Matches the time stamp, such as "Jan 05 12:34:56 ", that begins each log_printf text, so the
// output can be cut into the separate calls.
const std::regex STAMP("[A-Z][a-z]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ");

// The texts of the log_printf calls, in order: each begins with its own time stamp.
std::vector<std::string> pieces(const std::string &output)
{
    std::vector<std::string> result;
    // With submatch -1 the iterator yields the text between stamps; the first token, before the
    // first stamp, must be empty.
    std::sregex_token_iterator it(output.begin(), output.end(), STAMP, -1), end;
    EXPECT_TRUE(it != end && it->str().empty()) << "output does not begin with a time stamp: " << output;
    for (++it; it != end; ++it)
        result.push_back(it->str());
    return result;
}

using Print = registry_fixture;

TEST_F(Print, RawValueIsOneUpperCaseHexPiecePerByte)
{
    registry_record_def record;
    record.name = "t/rec";
    record.items = {item_raw("r", {10, 0, 255})};
    put_record(record);
    const registry_record *read = registry_read("t/rec");
    ASSERT_NE(read, nullptr);

    captured_stream out;
    registry_print_item(out.get(), &read->items[0]);
    // The item line quotes the name right-aligned in 20 columns and right-aligns the type in 9. A
    // RAW value starts on a new line, and 10, 0 and 255 print as A, 0 and FF, each with a trailing
    // space.
    std::vector<std::string> want = {"\"                   r\"       RAW ENABLED RD/WR: ", "\n", "A ", "0 ", "FF ", "\n"};
    EXPECT_EQ(pieces(out.text()), want);
}

TEST_F(Print, RecordWithEveryTypeAndItsHeaderLine)
{
    registry_record_def record;
    record.name = "array/ctlr";
    record.index = {3};
    record.items = {item_unsigned("exampleCount", 4000000000u, ACCESS_RD), item_signed("exampleTemp", -5, ACCESS_WR),
                    item_string("exampleName", "ctlr three"), item_oid("exampleOid", "1.3.6.1.4.1.619")};
    record.items[1].status = STATUS_DISABLED;
    put_record(record);
    const registry_record *read = registry_read("array/ctlr.3");
    ASSERT_NE(read, nullptr);

    captured_stream out;
    // A nonzero last argument prints the items after the header; 0 prints the header only, as
    // checked below.
    registry_print_record(out.get(), read, 1);
    // The header line shows the name with its index suffix and then the file's path. Numbers
    // follow their item line directly, while STRING and OID values start on a line of their own.
    std::vector<std::string> want = {
        "\n*** array/ctlr.3 - " + root_ + "/array/ctlr.3\n",
        "\"        exampleCount\"  UNSIGNED ENABLED    RD: ", "4000000000\n",
        "\"         exampleTemp\"    SIGNED DISABLED    WR: ", "-5\n",
        "\"         exampleName\"    STRING ENABLED RD/WR: ", "\n", "ctlr three\n",
        "\"          exampleOid\"       OID ENABLED RD/WR: ", "\n", "1.3.6.1.4.1.619\n",
    };
    EXPECT_EQ(pieces(out.text()), want);

    captured_stream header_only;
    registry_print_record(header_only.get(), read, 0);
    EXPECT_EQ(pieces(header_only.text()), std::vector<std::string>{want[0]});
}

TEST_F(Print, CodesWithoutNamePrintAsNumbersAndTheValueAsAWord)
{
    registry_record_def record;
    record.name = "t/rec";
    registry_item_def odd = item_signed("odd", -70000);
    odd.type = 9;
    odd.status = 7;
    odd.access = 200;
    record.items = {odd};
    put_record(record);
    const registry_record *read = registry_read("t/rec");
    ASSERT_NE(read, nullptr);

    captured_stream out;
    registry_print_item(out.get(), &read->items[0]);
    // Type 9, status 7 and access 200 have no name and print as right-aligned numbers. The value
    // of the unnamed type is printed as a signed four-byte word.
    std::vector<std::string> want = {"\"                 odd\"         9       7   200: ", "-70000\n"};
    EXPECT_EQ(pieces(out.text()), want);
}

TEST_F(Print, FullNameFieldsEndAtTheirWidth)
{
    registry_record_def record;
    record.name = "t/rec";
    record.record_number = 0x41414141;  // "AAAA" right behind the header name
    registry_item_def item = item_unsigned(std::string(60, 'i'), 1);
    item.max_length = 0x4242;  // "BB" right behind the item name
    record.items = {item};
    std::vector<unsigned char> image = image_of(record, "t/rec");
    // Offset 104 is where the header name field lies in the image.
    memset(image.data() + 104, 'n', 60);  // the header name, without terminator
    put_file("t/rec", image);
    const registry_record *read = registry_read("t/rec");
    ASSERT_NE(read, nullptr);

    captured_stream out;
    registry_print_record(out.get(), read, 1);
    // Both names stop at 60 characters, so neither the "AAAA" nor the "BB" behind them appears.
    // The path after the dash is the one the image was made for.
    std::vector<std::string> want = {"\n*** " + std::string(60, 'n') + " - t/rec\n",
                                     "\"" + std::string(60, 'i') + "\"  UNSIGNED ENABLED RD/WR: ", "1\n"};
    EXPECT_EQ(pieces(out.text()), want);
}

TEST_F(Print, ValueOutsideTheLastRecordIsNotRead)
{
    registry_record_def record;
    record.name = "t/rec";
    record.items = {item_string("s", "text")};
    put_record(record);
    ASSERT_NE(registry_read("t/rec"), nullptr);

    registry_item copy = registry_current.items[0];  // a descriptor that is not in the record
    const char elsewhere[] = "not in any record";
    captured_stream out;
    // The printer checks that the value lies within the last record read, and prints a notice
    // instead of reading it.
    registry_print_value(out.get(), elsewhere, &copy);
    // The copy's value offset counts from the copy's own address, so the value it leads to lies
    // outside the record too.
    registry_print_item(out.get(), &copy);
    std::vector<std::string> want = {"(value outside the record)\n", "\"                   s\"    STRING ENABLED RD/WR: ",
                                     "\n", "(value outside the record)\n"};
    EXPECT_EQ(pieces(out.text()), want);
}

}  // namespace

/*
 * Checks how RecordConverter turns one fixed-length binary record into a delimited text line, with
 * its columns parsed from name(type,offset,length) descriptors by parseMetaLine. The convert
 * helper pads or cuts the bytes to recordLength() and writes into a heap buffer of exactly
 * maxLineLength() bytes. It then checks that the returned end pointer stays inside that bound.
 * Cases cover trimming and quoting of text columns, the WRITETIME form, little-endian integers,
 * reads past the record end, and floating-point text compared with snprintf. Further cases cover
 * the widest possible line and the header line with and without the name prefix.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "RecordConverter.h"

namespace histconv {
namespace {

// Converts one record of exactly the converter's length into a buffer of
// exactly maxLineLength() bytes, both on the heap so that the sanitizer
// sees any access outside them.
std::string convert(const RecordConverter& converter, const std::vector<unsigned char>& bytes) {
  // A copy, because resize pads missing bytes with zeros (or drops extra ones) to match the length
  // that the descriptors give.
  std::vector<unsigned char> record(bytes);
  record.resize(converter.recordLength());
  auto line = std::make_unique<char[]>(converter.maxLineLength());
  // convert returns one past the last character written. The line is taken from the two pointers,
  // so no terminating zero is needed.
  char* end = converter.convert(record.data(), line.get());
  EXPECT_LE(static_cast<size_t>(end - line.get()), converter.maxLineLength());
  return std::string(line.get(), end);
}

std::vector<ColumnDescriptor> columns(const std::string& line) {
  // An errorLine of 0 is taken as success; any other value fails the test and shows the
  // descriptor.
  MetaParse parsed = parseMetaLine(line, nullptr);
  EXPECT_EQ(parsed.errorLine, 0) << line;
  return parsed.columns;
}

std::vector<unsigned char> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// Copies the value in host byte order and grows the record to hold it. The number tests therefore
// expect little-endian reading on the host they run on.
template <typename T>
void put(std::vector<unsigned char>& record, size_t offset, T value) {
  if (record.size() < offset + sizeof(T)) record.resize(offset + sizeof(T));
  memcpy(record.data() + offset, &value, sizeof(T));
}

std::string printed(const char* format, double value) {
  // 400 bytes holds the longest %lf text, -DBL_MAX, which has 309 integer digits plus sign, point
  // and six decimals.
  char text[400];
  snprintf(text, sizeof text, format, value);
  return text;
}

TEST(RecordConverterTest, TextColumns) {
  const std::string z(1, '\0');
  struct Case {
    const char* descriptor;
    std::string bytes;
    std::string line;
  };
  // As these cases show, blanks and tabs at the end are dropped. A zero byte ends the value, and
  // byte columns keep their blanks but still stop at a zero byte. WRITETIME columns (upper case,
  // type char, at least five long) keep the first length-5 bytes up to any zero byte and then add
  // five zeros. For example, 1261216123456789 becomes 12612161234 plus 00000.
  const Case cases[] = {
      {"A(char,0,8)", "ABC     ", "\"ABC\"\n"},
      {"A(char,0,8)", "ABC" + z + z + z + z + z, "\"ABC\"\n"},
      {"A(char,0,8)", "ABC\t \t\t \t", "\"ABC\"\n"},
      {"A(char,0,8)", " ABC  " + z + z, "\" ABC  \"\n"},  // the last byte is no blank: kept
      {"A(char,0,8)", "        ", "\"\"\n"},
      {"A(char,0,8)", "ABCDEFGH", "\"ABCDEFGH\"\n"},
      {"A(char,0,24)", "ABC \t" + std::string(19, ' '), "\"ABC\"\n"},
      {"A(char,0,24)", "ABCDEFGHIJKLMNOP" + std::string(8, ' '), "\"ABCDEFGHIJKLMNOP\"\n"},
      {"A(char,0,24)", "ABCDEFGHIJKLMNO\t" + std::string(8, ' '), "\"ABCDEFGHIJKLMNO\"\n"},
      {"A(char,0,24)", std::string(24, ' '), "\"\"\n"},
      {"A(char,0,8)", "AB" + z + "DE   ", "\"AB\"\n"},
      {"A(char,0,0)", "", "\"\"\n"},
      {"A(byte,0,8)", "ab  cd  ", "\"ab  cd  \"\n"},
      {"A(byte,0,8)", "ab " + z + "cd  ", "\"ab \"\n"},
      {"WRITETIME(char,0,16)", "1261216123456789", "\"1261216123400000\"\n"},
      {"WRITETIME(char,0,16)", "12612" + z + "0000000000", "\"1261200000\"\n"},
      {"WRITETIME(char,0,5)", "12345", "\"00000\"\n"},
      {"WRITETIME(char,0,4)", "12  ", "\"12\"\n"},  // too short for the zeros: plain char
      {"writetime(char,0,16)", "1261216123456789", "\"1261216123456789\"\n"},
      {"WRITETIME(byte,0,16)", "1261216123456789", "\"1261216123456789\"\n"},
      // A double quote inside a value is doubled, at any place, also where
      // every byte is one (the longest line the buffer must hold).
      {"A(char,0,10)", "say \"hi\"  ", "\"say \"\"hi\"\"\"\n"},
      {"A(char,0,4)", "\"\"\"\"", "\"\"\"\"\"\"\"\"\"\"\n"},
      {"A(byte,0,6)", "\"a\" b ", "\"\"\"a\"\" b \"\n"},
      {"A(char,0,6)", "ab\"" + z + "\"\"", "\"ab\"\"\"\n"},  // none after the zero byte
      {"WRITETIME(char,0,16)", "12\"1216123456789", "\"12\"\"1216123400000\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.descriptor + (" " + c.line));
    RecordConverter converter(columns(c.descriptor), "\t");
    EXPECT_EQ(convert(converter, bytesOf(c.bytes)), c.line);
  }
}

TEST(RecordConverterTest, LongTextColumnsAreWrittenWhole) {
  std::string text(32000, 'x');
  for (size_t i = 0; i < text.size(); i += 97) text[i] = 'A' + i % 26;
  // recordLength is the end of the last column, 32 + 32000 = 32032. The user column is user1
  // padded with eleven zero bytes to 16.
  RecordConverter converter(columns("U(char,0,16)\tWRITETIME(char,16,16)\tX(char,32,32000)"), "\t");
  ASSERT_EQ(converter.recordLength(), 32032u);
  std::vector<unsigned char> record =
      bytesOf(std::string("user1") + std::string(11, '\0') + "1261216123456000" + text);
  EXPECT_EQ(convert(converter, record), "\"user1\"\t\"1261216123400000\"\t\"" + text + "\"\n");
}

TEST(RecordConverterTest, NumberColumnsAreLittleEndianInThePrintfForms) {
  std::vector<unsigned char> record;
  put<int16_t>(record, 0, -5);
  put<uint16_t>(record, 2, 65000);
  put<int32_t>(record, 4, -70000);
  put<uint32_t>(record, 8, 4000000000u);
  put<int32_t>(record, 12, INT32_MIN);
  put<uint32_t>(record, 16, UINT32_MAX);
  put<float>(record, 20, 3.25f);
  put<double>(record, 24, -1234.5678909);
  // Bytes 32 on are read by no converted value, since struct and Char are not known types and
  // print BLANK unquoted.
  record.push_back(0x01);  // one byte that nothing reads
  RecordConverter converter(
      columns("S(short,0,2)\tUS(ushort,2,2)\tL(long,4,4)\tUL(ulong,8,4)\tI(int,12,4)\tUI(uint,16,4)"
              "\tF(float,20,4)\tD(double,24,8)\tX(struct,32,1)\tY(Char,32,1)"),
      ",;");
  EXPECT_EQ(convert(converter, record),
            "-5,;65000,;-70000,;4000000000,;-2147483648,;4294967295,;3.250000,;-1234.567891,;BLANK,"
            ";BLANK\n");

  const unsigned char little[] = {0x01, 0x02, 0x03, 0x04};
  RecordConverter order(columns("L(long,0,4)"), "\t");
  // Bytes 01 02 03 04 read little-endian give 0x04030201 = 67305985.
  EXPECT_EQ(convert(order, {little, little + 4}), "67305985\n");  // 0x04030201
}

TEST(RecordConverterTest, NumbersReadTheirTypeWidthAndZerosPastTheRecordEnd) {
  struct Case {
    const char* descriptors;
    std::vector<unsigned char> bytes;
    std::string line;
  };
  // Numbers read the full width of their type from the offset, whatever the declared length, and
  // read zeros past the record end. So 01 02 read as a long gives 0x0201 = 513, and 01 02 03 00
  // gives 0x030201 = 197121. The single byte 01 read as a double is the smallest subnormal, which
  // prints 0.000000.
  const Case cases[] = {
      // A long column two bytes long at the end reads two bytes and two zeros.
      {"L(long,0,2)", {0x01, 0x02}, "513\n"},
      // In the middle it reads four bytes, two of them the next column's.
      {"L(long,0,2)\tS(short,2,2)", {0x01, 0x02, 0x03, 0x00}, "197121\t3\n"},
      {"D(double,0,1)", {0x01}, printed("%lf", 4.9406564584124654e-324) + "\n"},
      {"S(short,0,1)", {0xff}, "255\n"},
      {"F(float,0,0)", {}, "0.000000\n"},
      {"A(char,0,2)\tF(float,2,0)", {'a', 'b'}, "\"ab\"\t0.000000\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.descriptors);
    RecordConverter converter(columns(c.descriptors), "\t");
    EXPECT_EQ(convert(converter, c.bytes), c.line);
  }
}

TEST(RecordConverterTest, FloatingTextMatchesPrintf) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Signed zeros, infinities, NaNs and extremes are included, as are exact binary fractions such
  // as 0.0078125 = 2^-7, whose seventh decimal is an exact tie.
  const double values[] = {
      0.0,          -0.0,      1.0,        0.1,         2.5e-6, 5e-7,
      4.9999999e-7, 1e-7,      123.456,    -99.9999995, 1e15,   1e22,
      DBL_MAX,      -DBL_MAX,  DBL_MIN,    inf,         -inf,   nan,
      -nan,         0.0078125, -0.0234375, 0.0390625,   1e12,   -999999999999.9999};
  for (double value : values) {
    SCOPED_TRACE(value);
    std::vector<unsigned char> record;
    put<double>(record, 0, value);
    put<float>(record, 8, static_cast<float>(value));
    RecordConverter converter(columns("D(double,0,8)\tF(float,8,4)"), "|");
    EXPECT_EQ(convert(converter, record),
              printed("%lf", value) + "|" + printed("%f", static_cast<float>(value)) + "\n");
  }
  const float floats[] = {FLT_MAX, -FLT_MAX, FLT_MIN, 16777217.0f, 0.333333343f};
  for (float value : floats) {
    SCOPED_TRACE(value);
    std::vector<unsigned char> record;
    put<float>(record, 0, value);
    RecordConverter converter(columns("F(float,0,4)"), "\t");
    EXPECT_EQ(convert(converter, record), printed("%f", value) + "\n");
  }
}

TEST(RecordConverterTest, FloatingTextMatchesPrintfOnRandomValues) {
  // Random bit patterns over every exponent, and values near rounding ties.
  RecordConverter converter(columns("D(double,0,8)"), "\t");
  // A fixed seed with xorshift steps, so every run tests the same 300000 values and a failure can
  // be repeated.
  uint64_t state = 0x9e3779b97f4a7c15ull;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  int mismatches = 0;
  // Stops after five mismatches to keep the failure output short.
  for (int i = 0; i < 300000 && mismatches < 5; ++i) {
    double value;
    const uint64_t bits = next();
    switch (i % 3) {
      case 0:
        memcpy(&value, &bits, sizeof value);
        break;
      case 1:  // magnitudes the fast path takes
        // A 53-bit integer scaled by 2^-110 up to 2^9.
        value = std::ldexp(static_cast<double>(bits >> 11), static_cast<int>(next() % 120) - 110);
        break;
      default:  // halves of the last decimal, and their neighbours
        // bits % 20000001 lies in 0..20000000, so the value steps by 5e-7 from -5 to 5, half of
        // the sixth decimal. Every odd i then moves it one ulp up or down.
        value = (static_cast<double>(bits % 20000001) - 10000000) / 2e6;
        if (i % 2) value = std::nextafter(value, (bits & 1) ? 1e300 : -1e300);
        break;
    }
    std::vector<unsigned char> record;
    put<double>(record, 0, value);
    const std::string expected = printed("%lf", value) + "\n";
    const std::string got = convert(converter, record);
    if (got != expected) {
      ++mismatches;
      ADD_FAILURE() << "bits " << std::hex << bits << ": " << got << " != " << expected;
    }
  }
}

TEST(RecordConverterTest, WidestValuesFitInMaxLineLength) {
  // convert() checks the bound; these records take the most room per type.
  std::vector<unsigned char> record;
  // Each field holds its widest text. That is 317 characters for -DBL_MAX, the signed minimum
  // integers, and 1000 quotes that double to 2000, separated by a five-character delimiter.
  put<double>(record, 0, -DBL_MAX);
  put<float>(record, 8, -FLT_MAX);
  put<int32_t>(record, 12, INT32_MIN);
  put<int16_t>(record, 16, INT16_MIN);
  // Fills bytes 18 to 1017, the whole char column, with double quotes.
  record.resize(1018, '"');  // each text byte a quote: doubled
  RecordConverter converter(
      columns(
          "D(double,0,8)\tF(float,8,4)\tI(int,12,4)\tS(short,16,2)\tC(char,18,1000)\tX(what,0,0)"),
      "12345");
  const std::string line = convert(converter, record);
  EXPECT_EQ(line.substr(0, 6), "-17976");
  // The text column's closing quote, the delimiter, and BLANK for the unknown type what end the
  // line.
  EXPECT_EQ(line.substr(line.size() - 12), "\"12345BLANK\n");
  EXPECT_NE(line.find("\"" + std::string(2000, '"') + "\"12345"), std::string::npos);
}

TEST(RecordConverterTest, HeaderNames) {
  std::vector<ColumnDescriptor> list =
      columns("SNAPSHOT.USERID(char,0,16)\tWRITETIME(char,16,16)\tA.B.C(long,32,4)");
  RecordConverter converter(list, ",;");
  // With true, the name up to and including its first dot is dropped, so A.B.C becomes B.C. A name
  // without a dot is kept whole.
  EXPECT_EQ(converter.headerLine(true), "\"USERID\",;\"WRITETIME\",;\"B.C\"\n");
  EXPECT_EQ(converter.headerLine(false), "\"SNAPSHOT.USERID\",;\"WRITETIME\",;\"A.B.C\"\n");
  // A quote in a name is doubled like one in a value.
  RecordConverter quoted(columns("A.say \"x\"(long,0,4)"), ",");
  EXPECT_EQ(quoted.headerLine(true), "\"say \"\"x\"\"\"\n");
}

}  // namespace
}  // namespace histconv

/*
 * Tests the PDF object model's text output and file layout. Each object kind is written to a
 * string stream and compared byte for byte with the expected PDF syntax. Containers are checked
 * for element order, for insert, find and replace, and for leaving shared objects alone when
 * destroyed; streams are checked for their generated Length entry. The last tests register objects
 * in a list, which numbers them from 1. They then write the header, the objects and the trailer in
 * that order and check the byte offsets that end up in the cross-reference table.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "imageio/pdf/pdfobjects.h"

using namespace std::string_literals;

namespace {

// Writes the object into a fresh string stream, so its exact serialized text, raw bytes and NULs
// included, can be compared.
std::string TextOf(TImPDFObject& object) {
  std::ostringstream out;
  object.WriteToStream(out);
  return out.str();
}

// One table row: make builds a new heap object on each call, which the loop's unique_ptr then
// owns, and expected is the whole text that object must write.
struct TTextCase {
  const char* label;
  std::function<TImPDFObject*()> make;
  std::string expected;
};

TEST(PdfObjects, TextFormOfEveryKind) {
  // Integral numbers print without a fraction, so 1e15 gives sixteen digits and no exponent; other
  // numbers print with up to 15 significant digits, so 1/3 gives fifteen 3s. Strings escape only
  // parentheses, backslash and the five control escapes, and pass other bytes such as NUL or 0xE9
  // through unchanged. Names keep '!' and '~' but write space, 0x7F, newline and 0xFF as # plus
  // two upper-case hex digits.
  const TTextCase cases[] = {
      {"reference", [] { return new TImPDFRefObject(7, 0); }, "7 0 R"},
      {"true", [] { return new TImPDFBooleanObject(true); }, "true"},
      {"false", [] { return new TImPDFBooleanObject(false); }, "false"},
      {"integer", [] { return new TImPDFNumericObject(842); }, "842"},
      {"negative", [] { return new TImPDFNumericObject(-12); }, "-12"},
      {"zero", [] { return new TImPDFNumericObject(0); }, "0"},
      {"large integral", [] { return new TImPDFNumericObject(1e15); }, "1000000000000000"},
      {"fraction", [] { return new TImPDFNumericObject(0.5); }, "0.5"},
      {"15 digits", [] { return new TImPDFNumericObject(1.0 / 3.0); }, "0.333333333333333"},
      {"string escapes", [] { return new TImPDFStringObject("a(b)\\c"); }, "(a\\(b\\)\\\\c)"},
      {"control escapes", [] { return new TImPDFStringObject("\b\t\n\f\r"); }, "(\\b\\t\\n\\f\\r)"},
      {"other bytes kept", [] { return new TImPDFStringObject(std::string("\x01\x7f\xe9 \0", 5)); },
       std::string("(\x01\x7f\xe9 \0)", 7)},
      {"name", [] { return new TImPDFNameObject("DCTDecode"); }, "/DCTDecode"},
      {"name with space", [] { return new TImPDFNameObject("a b"); }, "/a#20b"},
      {"name edge bytes", [] { return new TImPDFNameObject(std::string("!~\x7f\x0a\xff", 5)); },
       "/!~#7F#0A#FF"},
      {"empty array", [] { return new TImPDFArrayObject; }, "[]"},
      {"empty dictionary", [] { return new TImPDFDictionaryObject; }, "<< >>"},
  };
  for (const auto& c : cases) {
    // The label is streamed into the failure message, so a mismatch names its case.
    std::unique_ptr<TImPDFObject> object(c.make());
    EXPECT_EQ(TextOf(*object), c.expected) << c.label;
  }
}

TEST(PdfObjects, ArrayWritesEachElementFollowedByASpace) {
  TImPDFArrayObject box;
  // Each element is followed by one space, the last one included, which leaves a space before ']';
  // an empty array gives "[]".
  for (int v : {0, 0, 595, 842}) box.Add(new TImPDFNumericObject(v));
  EXPECT_EQ(TextOf(box), "[0 0 595 842 ]");
}

TEST(PdfObjects, DictionaryKeepsInsertionOrderAndSupportsInsertFindReplace) {
  TImPDFDictionaryObject dict;
  dict.Add("Zeta", new TImPDFNumericObject(1));
  dict.Add("Alpha", new TImPDFNameObject("X"));
  // Add appends and Insert(i) shifts later keys: Zeta, Alpha becomes Type, Zeta, Alpha and then
  // Type, Mid, Zeta, Alpha, so Alpha sits at index 3. Replace keeps the key and its position and
  // swaps only the value, and each entry is written as /Key value followed by a newline.
  dict.Insert(0, "Type", new TImPDFNameObject("Page"));
  dict.Insert(1, "Mid", new TImPDFBooleanObject(false));
  EXPECT_EQ(dict.IndexOf("Alpha"), 3);
  EXPECT_EQ(dict.IndexOf("Missing"), -1);
  dict.Replace(dict.IndexOf("Zeta"), new TImPDFRefObject(4, 0));
  EXPECT_EQ(TextOf(dict), "<< /Type /Page\n/Mid false\n/Zeta 4 0 R\n/Alpha /X\n>>");
}

TEST(PdfObjects, ContainersLeaveSharedObjectsToTheirOwner) {
  auto shared = std::make_unique<TImPDFNameObject>("Kept");
  shared->SetShared(true);
  {
    TImPDFArrayObject array;
    array.Add(shared.get());
    TImPDFDictionaryObject dict;
    dict.Add("K", shared.get());
    // Replace drops the dictionary's hold on the shared object without freeing it, and leaving the
    // block destroys both containers, so the unique_ptr stays the only owner.
    dict.Replace(0, new TImPDFNumericObject(3));
  }
  // Freed by a container, this would be a use after free under the sanitizers.
  EXPECT_EQ(TextOf(*shared), "/Kept");
}

TEST(PdfObjects, StreamWritesItsDictionaryWithTheActualLength) {
  // An empty stream still writes Length 0 and the two newlines around its empty body.
  TImPDFStreamObject empty;
  EXPECT_EQ(TextOf(empty), "<< /Length 0\n>>\nstream\n\nendstream");

  const uint8_t bytes[] = {'q', '\n', 0, 0xFF, 'Q'};
  TImPDFStreamObject stream(bytes, sizeof bytes);
  // Length is placed first, ahead of entries the caller adds, and counts all five bytes, including
  // the NUL and the 0xFF.
  stream.Dictionary()->Add("Filter", new TImPDFNameObject("DCTDecode"));
  EXPECT_EQ(TextOf(stream), "<< /Length 5\n/Filter /DCTDecode\n>>\nstream\nq\n\0\xFFQ\nendstream"s);
  // Writing again does not add a second Length entry.
  EXPECT_EQ(TextOf(stream).find("/Length", 4), std::string::npos);

  TImPDFStreamObject handedOver;
  // SetData supplies the bytes after construction, and Length follows their count of 2.
  handedOver.SetData({'a', 'b'});
  EXPECT_EQ(TextOf(handedOver), "<< /Length 2\n>>\nstream\nab\nendstream");
}

TEST(PdfObjects, RegisteringNumbersObjectsFromOne) {
  TImPDFObjectList list;
  TImPDFNumericObject a(1), b(2);
  // Numbers are assigned in call order starting at 1; entry 0 of the cross-reference table is the
  // free entry.
  RegisterObject(list, &a);
  RegisterObject(list, &b);
  EXPECT_EQ(a.ObjectNumber(), 1);
  EXPECT_EQ(b.ObjectNumber(), 2);
}

TEST(PdfObjects, WholeFileOfTwoObjectsIsByteExact) {
  TImPDFObjectList list;
  TImPDFDictionaryObject catalog;
  catalog.Add("Type", new TImPDFNameObject("Catalog"));
  TImPDFDictionaryObject info;
  info.Add("Title", new TImPDFStringObject("T"));
  // Registration order fixes the object numbers: the catalog is 1 and info is 2, and the trailer
  // names object 1 as Root and the passed info object as Info.
  RegisterObject(list, &catalog);
  RegisterObject(list, &info);

  std::ostringstream out;
  WritePdfHeader(out);
  // The header is 15 bytes, so the first object starts at offset 15.
  EXPECT_EQ(out.str().size(), 15u);
  WritePdfObjects(out, list);
  WritePdfTrailer(out, list, &info);

  const std::string obj1 = "1 0 obj\n<< /Type /Catalog\n>>\nendobj\n";
  const std::string obj2 = "2 0 obj\n<< /Title (T)\n>>\nendobj\n";
  // obj1 is 36 bytes and obj2 is 32, so obj2 starts at 15 + 36 = 51 and the xref table at 51 + 32
  // = 83.
  const size_t xref = 15 + obj1.size() + obj2.size();
  // Size is the registered count plus one for entry 0. Each xref entry is a 10-digit offset, a
  // 5-digit generation and n or f, ending in a space and a newline.
  const std::string expected = "%PDF-1.4\n%\xC8\xD2\xF0\xFE\n" + obj1 + obj2 +
                               "xref\n0 3\n"
                               "0000000000 65535 f \n"
                               "0000000015 00000 n \n"
                               "0000000051 00000 n \n"
                               "trailer\n<< /Size 3\n/Root 1 0 R\n/Info 2 0 R\n>>\n"
                               "startxref\n" +
                               std::to_string(xref) + "\n%%EOF\n";
  EXPECT_EQ(out.str(), expected);
  // Writing the objects records each object's start offset on the object itself.
  EXPECT_EQ(catalog.Offset(), 15);
  EXPECT_EQ(info.Offset(), 51);
}

}  // namespace

/*
 * Checks the text, kinds and order of the library's error types by building each error by hand and
 * comparing strings. Expected strings are put together from system_text and os_suffix, so one
 * table serves each platform. ReaderError gathers frames and a cause before it is shown or wrapped
 * in a DatError, and IoError carries the OS code that both print. A change of wording in the
 * library has to be matched here, since nearly all comparisons are of whole strings.
 */
#include <cerrno>

#include "brackwater_dat/error.hpp"
#include "helpers.hpp"

using brackwater_dat::DatError;
using brackwater_dat::IoError;
using brackwater_dat::IoErrorKind;
using brackwater_dat::ReaderError;

namespace {

// One row of the table: an error and the two texts it must give. The expected texts are
// std::string rather than literals because some are joined at run time from the system's wording
// and code numbers.
struct Case {
  const char* name;
  DatError error;
  std::string display;
  std::string debug;
};

namespace os_error = brackwater_dat::os_error;

#ifdef _WIN32
constexpr int kSeekError = 131;  // ERROR_NEGATIVE_SEEK
#else
constexpr int kSeekError = ESPIPE;
#endif

// The system's text for an OS error. On POSIX systems the tests hold the
// library to glibc's words; Windows and Wine word theirs differently, so there
// the text comes from the system and the form around it is what is checked.
std::string system_text(int code) {
#ifdef _WIN32
  return IoError::from_os(code).message();
#else
  switch (code) {
    case ENOENT:
      return "No such file or directory";
    case EIO:
      return "Input/output error";
    case ESPIPE:
      return "Illegal seek";
    default:
      // A code without a case above gets this placeholder, so a test that expects the text of a
      // further code needs its words added to the switch.
      return "(no text in this test)";
  }
#endif
}

// The tail that display() puts after the system's words, leading space included: code 2 gives "
// (os error 2)". The debug form has no such tail and shows the number in its own code field.
std::string os_suffix(int code) {
  return " (os error " + std::to_string(code) + ")";
}

const std::string kMissingText = system_text(os_error::not_found) + os_suffix(os_error::not_found);
// For code 2 with glibc's words this is IoError { kind: NotFound, code: 2, message: "No such file
// or directory" }. Both PathError rows nest it as their source.
const std::string kMissingDebug =
    "IoError { kind: NotFound, code: " + std::to_string(os_error::not_found) +
    ", message: " + "\"" + system_text(os_error::not_found) + "\"" + " }";

// A path whose name does not decode: bytes that are not UTF-8, or on Windows
// an unpaired surrogate.
#ifdef _WIN32
const std::filesystem::path kUndecodable = L"bad\xD800.dat";
#else
// The dot ends the hex escape. A digit or a letter from a to f straight after \xFF would be read
// as part of it, so take care when changing the name.
const std::filesystem::path kUndecodable = "bad\xFF.dat";
#endif

}  // namespace

TEST_CASE("every DatError alternative has its display text and debug form") {
  ReaderError framed = ReaderError::end_of_data();
  // The location is kept in a variable so that its line number can go into the expected debug
  // text. That number is the line of this statement, not of the with_frame call that receives it.
  const auto here = std::source_location::current();
  framed.with_frame("While parsing field 'magic' in DatHeader", here);
  const std::string framed_text = framed.display();
  // A person sees the frame; the debug form also says where the field is declared.
  CHECK(framed_text == "failed to fill whole buffer (While parsing field 'magic' in DatHeader)");
  // The location is expected as the bare file name and line, without the directories a compiler
  // may put in source_location's file name.
  CHECK(framed.debug() ==
        "failed to fill whole buffer (While parsing field 'magic' in DatHeader at "
        "error_test.cpp:" +
            std::to_string(here.line()) + ")");

  // Display and debug write numbers differently: id 0x1F is padded to eight upper-case hex digits,
  // 0000001F, in one and is plain decimal 31 in the other. Text differs too: a tab stays a tab in
  // display but becomes \t in debug. An undecodable byte in a path comes out of both as U+FFFD,
  // the bytes EF BF BD. The framed row copies its error, so the frame must be added before the
  // table is built.
  const std::vector<Case> cases = {
      {"Io", IoError::unexpected_eof(), "IO error: failed to fill whole buffer",
       "Io(IoError { kind: UnexpectedEof, message: \"failed to fill whole buffer\" })"},
      {"Io from the OS", IoError::from_os(os_error::io_failure),
       "IO error: " + system_text(os_error::io_failure) + os_suffix(os_error::io_failure),
       "Io(IoError { kind: Other, code: " + std::to_string(os_error::io_failure) + ", message: \"" +
           system_text(os_error::io_failure) + "\" })"},
      {"BinRead bare", ReaderError::end_of_data(), "Binary read error: failed to fill whole buffer",
       "BinRead(failed to fill whole buffer)"},
      {"BinRead framed", framed, "Binary read error: " + framed_text,
       "BinRead(" + framed.debug() + ")"},
      {"NotFound leading zeros", DatError::NotFound{0x1F}, "File ID 0000001F not found in provider",
       "NotFound(31)"},
      {"NotFound", DatError::NotFound{0x25000001}, "File ID 25000001 not found in provider",
       "NotFound(620756993)"},
      {"NotFound max", DatError::NotFound{0xFFFFFFFF}, "File ID FFFFFFFF not found in provider",
       "NotFound(4294967295)"},
      // DuplicateId, DuplicateNamespacedId, InvalidMagic, UnsupportedVersion and
      // InvalidNamespace belong to the public type, but nothing here raises them.
      {"Corruption", DatError::Corruption{"loop"}, "Corruption detected: loop",
       "Corruption(\"loop\")"},
      {"DecompressionFailed", DatError::DecompressionFailed{0x0600ABCD},
       "Failed to recover compressed file 0600ABCD", "DecompressionFailed(100707277)"},
      {"PathError relative",
       DatError::PathError{"dats/missing.dat", IoError::from_os(os_error::not_found)},
       "Failed to open file at dats/missing.dat: " + kMissingText,
       "PathError { path: \"dats/missing.dat\", source: " + kMissingDebug + " }"},
      {"PathError that does not decode",
       DatError::PathError{kUndecodable, IoError::from_os(os_error::not_found)},
       "Failed to open file at bad\xEF\xBF\xBD.dat: " + kMissingText,
       "PathError { path: \"bad\xEF\xBF\xBD.dat\", source: " + kMissingDebug + " }"},
      {"Other", DatError::Other{"tab\there"}, "Other error: tab\there", "Other(\"tab\\there\")"},
  };
  for (const Case& c : cases) {
    INFO(c.name);
    CHECK(c.error.display() == c.display);
    CHECK(c.error.debug() == c.debug);
  }
}

TEST_CASE("DatError keeps the twelve alternatives in declaration order") {
  // The position in this list is the expected numeric value of kind(), counted from 0, so Io is 0,
  // PathError is 10 and Other is 11. An alternative put in the middle shifts those after it, and
  // both the list and any code that relies on the numbers must follow. The payloads don't matter
  // here.
  const std::vector<std::pair<DatError, std::string_view>> in_order = {
      {IoError::unexpected_eof(), "Io"},
      {ReaderError::end_of_data(), "BinRead"},
      {DatError::NotFound{1}, "NotFound"},
      {DatError::DuplicateId{1}, "DuplicateId"},
      {DatError::DuplicateNamespacedId{"n", 1}, "DuplicateNamespacedId"},
      {DatError::InvalidMagic{"m"}, "InvalidMagic"},
      {DatError::UnsupportedVersion{1}, "UnsupportedVersion"},
      {DatError::InvalidNamespace{"n"}, "InvalidNamespace"},
      {DatError::Corruption{"c"}, "Corruption"},
      {DatError::DecompressionFailed{1}, "DecompressionFailed"},
      {DatError::PathError{"p", IoError::from_os(os_error::not_found)}, "PathError"},
      {DatError::Other{"o"}, "Other"},
  };
  for (std::size_t i = 0; i < in_order.size(); ++i) {
    CHECK(static_cast<std::size_t>(in_order[i].first.kind()) == i);
    CHECK(to_string(in_order[i].first.kind()) == in_order[i].second);
  }
}

TEST_CASE("a reader error shows its underlying text, its frames and a cause on one line") {
  ReaderError own(std::string("not enough bytes in reader"));
  own.with_frame("While parsing field 'version_string' in DatHeader",
                 std::source_location::current());
  const std::string text = own.display();
  CHECK(text == "not enough bytes in reader (While parsing field 'version_string' in DatHeader)");
  // Only the start is compared, because the line number that follows the colon was not kept when
  // the frame was added.
  CHECK(own.debug().starts_with(
      "not enough bytes in reader (While parsing field 'version_string' in DatHeader at "
      "error_test.cpp:"));
  CHECK(text.find('\n') == std::string::npos);

  ReaderError seek_failure(IoError::from_os(kSeekError));
  // The cause is attached after own has its frame, so the nested text includes it. With glibc on
  // Linux the whole reads "Illegal seek (os error 29) (while recovering from: not enough bytes in
  // reader (While parsing field 'version_string' in DatHeader))".
  seek_failure.with_cause(own);
  CHECK(seek_failure.display() ==
        system_text(kSeekError) + os_suffix(kSeekError) + " (while recovering from: " + text + ")");
  // REQUIRE ends the test on a null cause, so the next line can follow the pointer.
  REQUIRE(seek_failure.cause() != nullptr);
  CHECK(seek_failure.cause()->frames().size() == 1);
}

TEST_CASE("OS errors map to their kinds") {
  CHECK(IoError::from_os(os_error::not_found).kind() == IoErrorKind::NotFound);
  CHECK(IoError::from_os(os_error::path_not_found).kind() == IoErrorKind::NotFound);
  CHECK(IoError::from_os(os_error::access_denied).kind() == IoErrorKind::PermissionDenied);
  CHECK(IoError::from_os(os_error::io_failure).kind() == IoErrorKind::Other);
  CHECK(IoError::from_os(os_error::interrupted).kind() == IoErrorKind::Interrupted);
  // The system's text is one line, without the line break Windows ends it with.
  for (const int code : {os_error::not_found, os_error::access_denied, os_error::io_failure}) {
    const std::string text = IoError::from_os(code).message();
    CHECK_FALSE(text.empty());
    CHECK(text.find_first_of("\r\n") == std::string::npos);
  }
  CHECK(IoError::unexpected_eof().kind() == IoErrorKind::UnexpectedEof);
  // This error comes from running out of data, not from a system call, so it has no code, and its
  // debug form above leaves the code field out.
  CHECK_FALSE(IoError::unexpected_eof().os_code().has_value());
}

TEST_CASE("streaming a DatError prints its display text") {
  std::ostringstream out;
  out << DatError(DatError::NotFound{0x1F});
  CHECK(out.str() == "File ID 0000001F not found in provider");
}

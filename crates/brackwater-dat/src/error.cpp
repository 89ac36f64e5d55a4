/*
 * Turns errors into text in two forms: a display form to read and a debug form that shows the
 * payload. DatError holds one alternative in payload_, and std::visit picks its wording from
 * Display or Debug. The place an error happened (ErrorContext) lives inside the wrapped error for
 * Io and BinRead and in DatError itself for the others. describe() joins the display text and that
 * context without saying anything twice.
 */
#include "brackwater_dat/error.hpp"

#include "brackwater_dat/hex.hpp"
#include "system.hpp"
#include "text.hpp"

namespace brackwater_dat {
namespace {

// Sorts a system code into the few kinds told apart here. A code without a case of its own becomes
// Other; from_os keeps the number beside the kind, so it is not lost.
IoErrorKind kind_of_os_error(int code) {
  if (code == os_error::not_found || code == os_error::path_not_found) {
    return IoErrorKind::NotFound;
  }
  if (code == os_error::access_denied) return IoErrorKind::PermissionDenied;
#ifndef _WIN32
  if (code == EPERM) return IoErrorKind::PermissionDenied;
#endif
  if (code == os_error::interrupted) return IoErrorKind::Interrupted;
  return IoErrorKind::Other;
}

// std::visit needs an overload for each alternative here and in Debug, so a new alternative needs
// its wording in both.
struct Display {
  std::string operator()(const DatError::Io& e) const { return "IO error: " + e.error.display(); }
  std::string operator()(const DatError::BinRead& e) const {
    return "Binary read error: " + e.error.display();
  }
  std::string operator()(const DatError::NotFound& e) const {
    return "File ID " + utils::hex8(e.id) + " not found in provider";
  }
  std::string operator()(const DatError::DuplicateId& e) const {
    return "Duplicate File ID " + utils::hex8(e.id) + " detected";
  }
  std::string operator()(const DatError::DuplicateNamespacedId& e) const {
    return "Duplicate namespaced file " + e.name_space + ":" + utils::hex8(e.file_id) + " detected";
  }
  std::string operator()(const DatError::InvalidMagic& e) const {
    return "Invalid magic for format: " + e.text;
  }
  std::string operator()(const DatError::UnsupportedVersion& e) const {
    return "Unsupported version: " + std::to_string(e.version);
  }
  std::string operator()(const DatError::InvalidNamespace& e) const {
    return "Invalid namespace: " + e.text;
  }
  std::string operator()(const DatError::Corruption& e) const {
    return "Corruption detected: " + e.text;
  }
  std::string operator()(const DatError::DecompressionFailed& e) const {
    return "Failed to recover compressed file " + utils::hex8(e.id);
  }
  std::string operator()(const DatError::PathError& e) const {
    return "Failed to open file at " + text::path_text(e.path) + ": " + e.source.display();
  }
  std::string operator()(const DatError::Other& e) const { return "Other error: " + e.text; }
};

// The payload's debug form, without the alternative's name.
struct Debug {
  static std::string wrap(const std::string& inner) { return "(" + inner + ")"; }

  std::string operator()(const DatError::Io& e) const { return wrap(e.error.debug()); }
  std::string operator()(const DatError::BinRead& e) const { return wrap(e.error.debug()); }
  std::string operator()(const DatError::NotFound& e) const { return wrap(std::to_string(e.id)); }
  std::string operator()(const DatError::DuplicateId& e) const {
    return wrap(std::to_string(e.id));
  }
  // Two fields go in braces with their names, a single value in parentheses. The leading space
  // parts the brace from the name debug() puts in front. Ids are decimal in this form: 0x25000000
  // is 25000000 in Display and 620756992 here.
  std::string operator()(const DatError::DuplicateNamespacedId& e) const {
    return " { namespace: " + text::quoted(e.name_space) +
           ", file_id: " + std::to_string(e.file_id) + " }";
  }
  std::string operator()(const DatError::InvalidMagic& e) const {
    return wrap(text::quoted(e.text));
  }
  std::string operator()(const DatError::UnsupportedVersion& e) const {
    return wrap(std::to_string(e.version));
  }
  std::string operator()(const DatError::InvalidNamespace& e) const {
    return wrap(text::quoted(e.text));
  }
  std::string operator()(const DatError::Corruption& e) const { return wrap(text::quoted(e.text)); }
  std::string operator()(const DatError::DecompressionFailed& e) const {
    return wrap(std::to_string(e.id));
  }
  std::string operator()(const DatError::PathError& e) const {
    return " { path: " + text::quoted(text::path_text(e.path)) + ", source: " + e.source.debug() +
           " }";
  }
  std::string operator()(const DatError::Other& e) const { return wrap(text::quoted(e.text)); }
};

}  // namespace

std::string_view to_string(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::NotFound:
      return "NotFound";
    case IoErrorKind::PermissionDenied:
      return "PermissionDenied";
    case IoErrorKind::Interrupted:
      return "Interrupted";
    case IoErrorKind::UnexpectedEof:
      return "UnexpectedEof";
    case IoErrorKind::Other:
      return "Other";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new kind is left out.
  return "Other";
}

IoError::IoError(IoErrorKind kind, std::optional<int> os_code, std::string message)
    : kind_(kind), os_code_(os_code), message_(std::move(message)) {}

IoError::IoError(IoErrorKind kind, std::string message)
    : IoError(kind, std::nullopt, std::move(message)) {}

IoError IoError::from_os(int code) {
  return {kind_of_os_error(code), code, detail::os_message(code)};
}

// The caller's text replaces the system's, while the kind still comes from the code.
IoError IoError::from_os(int code, std::string message) {
  return {kind_of_os_error(code), code, std::move(message)};
}

// Data that ends early is no failed system call, so there is no code and display() adds no "(os
// error ...)".
IoError IoError::unexpected_eof() {
  return {IoErrorKind::UnexpectedEof, std::nullopt, "failed to fill whole buffer"};
}

// Leaves the context out; describe() adds it for a DatError that wraps this error.
std::string IoError::display() const {
  if (os_code_) return message_ + " (os error " + std::to_string(*os_code_) + ")";
  return message_;
}

// Replaces the whole context: a field set earlier and unset in the new one is gone.
IoError& IoError::with_context(ErrorContext context) {
  context_ = std::move(context);
  return *this;
}

std::string IoError::debug() const {
  std::string out = "IoError { kind: ";
  out += to_string(kind_);
  if (os_code_) out += ", code: " + std::to_string(*os_code_);
  out += ", message: " + text::quoted(message_) + context_.debug_fields() + " }";
  return out;
}

// Each field brings its own leading comma, so the result can follow another field inside an open
// brace, and an empty context adds nothing.
std::string ErrorContext::debug_fields() const {
  std::string out;
  if (position) out += ", position: 0x" + utils::hex(*position, 8);
  if (file_id) out += ", file_id: 0x" + utils::hex8(*file_id);
  if (!detail.empty()) out += ", detail: " + text::quoted(detail);
  return out;
}

ReaderError ReaderError::end_of_data() {
  return ReaderError(IoError::unexpected_eof());
}

ReaderError::ReaderError(IoError io) : underlying_(std::move(io)) {}

ReaderError::ReaderError(std::string message) : underlying_(std::move(message)) {}

ReaderError& ReaderError::with_frame(std::string message, std::source_location location) {
  frames_.push_back({std::move(message), location});
  return *this;
}

ReaderError& ReaderError::with_context(ErrorContext context) {
  context_ = std::move(context);
  return *this;
}

// Holds one cause at most, the latest given. Longer histories form through the cause's own cause,
// which reader_text follows.
ReaderError& ReaderError::with_cause(ReaderError cause) {
  causes_.clear();
  causes_.push_back(std::move(cause));
  return *this;
}

namespace {

// Order of the text: the underlying error, the frames as they were added, the cause, the context.
// The message "bad count" with a frame "reading node" and position 0x1000 displays as "bad count
// (reading node) at 0x00001000"; the debug form adds the source file and line inside the frame's
// parentheses.
std::string reader_text(const ReaderError& error, bool with_locations) {
  // The constructors store either an IoError or a message, so without the first the second is
  // there to dereference.
  std::string out = error.io() ? error.io()->display() : *error.message();
  for (const ReaderFrame& frame : error.frames()) {
    out += " (" + frame.message;
    if (with_locations) {
      const std::string_view file = frame.location.file_name();
      // Cuts the path to its last part, with either separator. Without a separator find_last_of
      // gives npos, and npos + 1 wraps to 0, which keeps the whole name.
      out += " at " + std::string(file.substr(file.find_last_of("/\\") + 1)) + ":" +
             std::to_string(frame.location.line());
    }
    out += ")";
  }
  if (const ReaderError* earlier = error.cause()) {
    out += " (while recovering from: " + reader_text(*earlier, with_locations) + ")";
  }
  return out + error.context().display();
}

}  // namespace

std::string ReaderError::display() const {
  return reader_text(*this, /*with_locations=*/false);
}

std::string ReaderError::debug() const {
  return reader_text(*this, /*with_locations=*/true);
}

std::string ErrorContext::display(bool with_file_id) const {
  std::string out;
  if (!detail.empty()) out += " (" + detail + ")";
  if (position) out += " at 0x" + utils::hex(*position, 8);
  if (file_id && with_file_id) out += " in file " + utils::hex8(*file_id);
  return out;
}

std::string describe(const DatError& error, bool with_file_id) {
  std::string text = error.display();
  // reader_text has already put the context at the end of this text.
  if (error.kind() == DatError::Kind::BinRead) return text;
  // The context adds only what the text does not say already: no "in file
  // 25000000" after "compressed file 25000000", no second "at 0x00171800".
  ErrorContext context = error.context();
  // Works on a copy, so the error keeps its context. For compressed file 25000000 with that
  // file_id and position 0x171800, the id is dropped and the position stays: "Failed to recover
  // compressed file 25000000 at 0x00171800".
  if (context.file_id && text.contains(utils::hex8(*context.file_id))) context.file_id.reset();
  if (context.position && text.contains("0x" + utils::hex(*context.position, 8))) {
    context.position.reset();
  }
  return text + context.display(with_file_id);
}

std::string_view to_string(DatError::Kind kind) {
  // Indexed by the enumerator's value, so the names must stand in the order of DatError::Kind.
  static constexpr std::string_view kNames[] = {
      "Io",
      "BinRead",
      "NotFound",
      "DuplicateId",
      "DuplicateNamespacedId",
      "InvalidMagic",
      "UnsupportedVersion",
      "InvalidNamespace",
      "Corruption",
      "DecompressionFailed",
      "PathError",
      "Other",
  };
  return kNames[static_cast<std::size_t>(kind)];
}

const ErrorContext& DatError::context() const {
  if (const auto* io = std::get_if<Io>(&payload_)) return io->error.context();
  if (const auto* read = std::get_if<BinRead>(&payload_)) return read->error.context();
  return context_;
}

// Stores the context where context() looks for it; the two must choose the same place for each
// alternative.
DatError& DatError::with_context(ErrorContext context) {
  if (auto* io = std::get_if<Io>(&payload_)) {
    io->error.with_context(std::move(context));
  } else if (auto* read = std::get_if<BinRead>(&payload_)) {
    read->error.with_context(std::move(context));
  } else {
    context_ = std::move(context);
  }
  return *this;
}

std::string DatError::display() const {
  return std::visit(Display{}, payload_);
}

// For alternatives other than Io and BinRead this shows the payload alone, without context_.
std::string DatError::debug() const {
  return std::string(to_string(kind())) + std::visit(Debug{}, payload_);
}

std::ostream& operator<<(std::ostream& out, const IoError& error) {
  return out << error.display();
}

std::ostream& operator<<(std::ostream& out, const ReaderError& error) {
  return out << error.display();
}

// Streams the display form, which carries a context only for BinRead; describe() gives it for the
// others too.
std::ostream& operator<<(std::ostream& out, const DatError& error) {
  return out << error.display();
}

}  // namespace brackwater_dat

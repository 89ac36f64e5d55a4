#pragma once
/// Errors of the archive reader, carried as values.
///
/// `IoError` is a platform I/O failure, `ReaderError` a failure of the record
/// reader (an underlying failure plus the frames that name the failed field),
/// and `DatError` the one error type of every archive operation.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <source_location>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#ifndef _WIN32
#include <cerrno>
#endif

namespace brackwater_dat {

/// Where in an archive an error was raised, as far as the raiser knew. Never
/// part of an alternative's display text; the debug forms of `IoError` and
/// `ReaderError`, and the tool's error lines, show it.
struct ErrorContext {
  /// File position of the failed read, or of the block or node at fault.
  std::optional<std::uint64_t> position;
  /// The file being fetched, when `get_file` or its strict twin raised the error.
  std::optional<std::uint32_t> file_id;
  /// What else the raiser knew ("node declares 62 entries").
  std::string detail;

  bool empty() const { return !position && !file_id && detail.empty(); }
  /// ", position: 0x00000400, file_id: 0x06000001, detail: \"...\"" for the
  /// parts that are known; empty when none is.
  std::string debug_fields() const;
  /// The known parts as a person reads them, each with a leading space:
  /// " (detail) at 0x00000400 in file 06000001"; empty when none is known.
  /// `with_file_id` false leaves the file out (for a line that names it already).
  std::string display(bool with_file_id = true) const;

  friend bool operator==(const ErrorContext&, const ErrorContext&) = default;
};

/// What went wrong in a platform I/O operation, coarsely.
enum class IoErrorKind : std::uint8_t {
  NotFound,
  PermissionDenied,
  Interrupted,
  UnexpectedEof,
  Other,
};

/// Name of an I/O error kind, as it appears in debug output ("NotFound").
std::string_view to_string(IoErrorKind kind);

/// A platform I/O error: its kind, the OS error number where there is one, and its message.
class IoError {
 public:
  /// The error for OS error number `code`; its message is the system's text for it.
  static IoError from_os(int code);
  /// The error for OS error number `code` with a message of the library's own,
  /// where the system's text would not say why ("is a named pipe, not a file").
  static IoError from_os(int code, std::string message);
  /// The end of the file (or buffer) before all requested bytes arrived.
  static IoError unexpected_eof();
  /// An error without an OS error number.
  IoError(IoErrorKind kind, std::string message);

  IoErrorKind kind() const { return kind_; }
  std::optional<int> os_code() const { return os_code_; }
  const std::string& message() const { return message_; }
  /// Where the failed read was, when it was an archive read.
  const ErrorContext& context() const { return context_; }
  /// Records where the error was raised; returns the error for chaining.
  IoError& with_context(ErrorContext context);

  /// "failed to fill whole buffer" for the end of the file; for an OS error its
  /// system text followed by " (os error N)". The context is not part of it.
  std::string display() const;
  /// `IoError { kind: NotFound, code: 2, message: "No such file or directory" }`,
  /// with the context's known parts before the closing brace.
  std::string debug() const;

  friend bool operator==(const IoError&, const IoError&) = default;

 private:
  IoError(IoErrorKind kind, std::optional<int> os_code, std::string message);

  IoErrorKind kind_;
  std::optional<int> os_code_;
  std::string message_;
  ErrorContext context_;
};

/// One context frame of a reader error: which field failed, and where that
/// field is declared in the record's field list.
struct ReaderFrame {
  std::string message;
  std::source_location location;
};

/// An error of the record reader: an I/O error or the reader's own message,
/// plus the context frames attached on the way up (innermost first).
class ReaderError {
 public:
  /// The end of the data before a field was complete, with no frame: the one
  /// failure of the record decoders. Displays as "failed to fill whole buffer".
  static ReaderError end_of_data();

  explicit ReaderError(IoError io);
  /// A failure of the reader itself, such as "not enough bytes in reader".
  explicit ReaderError(std::string message);

  /// Attaches a context frame; returns the error for chaining.
  ReaderError& with_frame(std::string message, std::source_location location);
  /// Attaches an earlier failure that this one happened while handling (for
  /// example a field failure that a failed seek back could not undo).
  ReaderError& with_cause(ReaderError cause);
  /// Records where in an archive the record lay; returns the error for chaining.
  ReaderError& with_context(ErrorContext context);

  /// The I/O error underneath, when the failure is an I/O one.
  const IoError* io() const { return std::get_if<IoError>(&underlying_); }
  /// The reader's own message, when the failure is not an I/O one.
  const std::string* message() const { return std::get_if<std::string>(&underlying_); }
  const std::vector<ReaderFrame>& frames() const { return frames_; }
  /// The failure this one happened while handling, if any.
  const ReaderError* cause() const { return causes_.empty() ? nullptr : &causes_.front(); }
  const ErrorContext& context() const { return context_; }

  /// One line for a person: the underlying text, then each frame as
  /// " (While parsing field 'x' in R)", then any cause, then the context as
  /// `ErrorContext::display` gives it. With no frame, no cause and no context it
  /// is exactly the underlying text.
  std::string display() const;
  /// `display`, with each frame's source position: " (While parsing field 'x'
  /// in R at record_layout.hpp:87)".
  std::string debug() const;

 private:
  std::variant<IoError, std::string> underlying_;
  std::vector<ReaderFrame> frames_;
  std::vector<ReaderError> causes_;  // zero or one
  ErrorContext context_;
};

/// The error of every archive operation: twelve alternatives, in this order.
class DatError {
 public:
  struct Io {
    IoError error;
  };
  struct BinRead {
    ReaderError error;
  };
  struct NotFound {
    std::uint32_t id;
  };
  struct DuplicateId {
    std::uint32_t id;
  };
  struct DuplicateNamespacedId {
    std::string name_space;  // shown as `namespace`
    std::uint32_t file_id;
  };
  struct InvalidMagic {
    std::string text;
  };
  struct UnsupportedVersion {
    std::uint32_t version;
  };
  struct InvalidNamespace {
    std::string text;
  };
  struct Corruption {
    std::string text;
  };
  struct DecompressionFailed {
    std::uint32_t id;
  };
  struct PathError {
    std::filesystem::path path;
    IoError source;
  };
  struct Other {
    std::string text;
  };

  using Payload = std::variant<Io, BinRead, NotFound, DuplicateId, DuplicateNamespacedId,
                               InvalidMagic, UnsupportedVersion, InvalidNamespace, Corruption,
                               DecompressionFailed, PathError, Other>;

  /// The alternatives by name, in declaration order.
  enum class Kind : std::uint8_t {
    Io,
    BinRead,
    NotFound,
    DuplicateId,
    DuplicateNamespacedId,
    InvalidMagic,
    UnsupportedVersion,
    InvalidNamespace,
    Corruption,
    DecompressionFailed,
    PathError,
    Other,
  };

  template <class Alternative>
  requires std::is_constructible_v<Payload, Alternative&&> DatError(Alternative&& alternative)
      : payload_(std::forward<Alternative>(alternative)) {}
  /// A platform I/O error passed upward becomes `Io`.
  DatError(IoError error) : payload_(Io{std::move(error)}) {}
  /// A reader error passed upward becomes `BinRead`.
  DatError(ReaderError error) : payload_(BinRead{std::move(error)}) {}

  Kind kind() const { return static_cast<Kind>(payload_.index()); }
  const Payload& payload() const { return payload_; }
  /// The alternative's payload when the error is that alternative, else null.
  template <class Alternative>
  const Alternative* get_if() const {
    return std::get_if<Alternative>(&payload_);
  }

  /// Where the error was raised: for `Io` and `BinRead` the wrapped error's
  /// context, for the other alternatives the one recorded beside the payload.
  const ErrorContext& context() const;
  /// The file position of the read, block or node at fault, where known.
  std::optional<std::uint64_t> position() const { return context().position; }
  /// The file being fetched, when `get_file` or its strict twin raised the error.
  std::optional<std::uint32_t> file_id() const { return context().file_id; }
  /// Records where the error was raised (in the wrapped error for `Io` and
  /// `BinRead`); returns the error for chaining.
  DatError& with_context(ErrorContext context);

  /// The fixed one-line display text, such as "File ID 0000001F not found in provider".
  std::string display() const;
  /// The debug form, such as `NotFound(31)` or `PathError { path: "a.dat", source: ... }`.
  std::string debug() const;

 private:
  Payload payload_;
  ErrorContext context_;  // for the alternatives that wrap no error of their own
};

/// The error's display text followed by what is known of where it arose (the
/// context's `display`), the one line the faces show a person. A part of the
/// context the text already names (the file's id, the position) is not said
/// twice. A `BinRead` error's display already carries its context.
std::string describe(const DatError& error, bool with_file_id = true);

/// Name of an alternative ("PathError").
std::string_view to_string(DatError::Kind kind);

std::ostream& operator<<(std::ostream& out, const IoError& error);
std::ostream& operator<<(std::ostream& out, const ReaderError& error);
/// Prints the display text.
std::ostream& operator<<(std::ostream& out, const DatError& error);

}  // namespace brackwater_dat

/// The OS error numbers the library itself gives meaning to.
///
/// A `FileIo` reports failures as the platform's own numbers: `errno` values
/// on POSIX systems, system error codes (`GetLastError`) on Windows. These
/// names say which number plays which part on the platform being built for.
namespace brackwater_dat::os_error {

#ifdef _WIN32
/// A read that was cancelled before it finished (ERROR_OPERATION_ABORTED) and
/// is tried again, as POSIX retries a read a signal interrupted.
inline constexpr int interrupted = 995;
/// No such file (ERROR_FILE_NOT_FOUND).
inline constexpr int not_found = 2;
/// No such folder on the way to the file (ERROR_PATH_NOT_FOUND).
inline constexpr int path_not_found = 3;
/// Access denied (ERROR_ACCESS_DENIED).
inline constexpr int access_denied = 5;
/// A device-level read failure (ERROR_IO_DEVICE).
inline constexpr int io_failure = 1117;
/// A path that names something that cannot be read as a file (ERROR_NOT_SUPPORTED).
inline constexpr int not_a_file = 50;
#else
inline constexpr int interrupted = EINTR;
inline constexpr int not_found = ENOENT;
inline constexpr int path_not_found = ENOENT;
inline constexpr int access_denied = EACCES;
inline constexpr int io_failure = EIO;
inline constexpr int not_a_file = ENXIO;
#endif

}  // namespace brackwater_dat::os_error

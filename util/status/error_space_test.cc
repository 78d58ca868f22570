/*
 * Exercises the error-space library through the process-wide registry, so what one test registers
 * stays registered for later tests. The test spaces come from factories that return the same
 * object on every call, which lets pointer equality show which registration won. Three factories
 * are queued at load and three registrations follow inside a test, because the registry's rule
 * changes at the first Find. The status tests build statuses with MakeStatusInSpace and read them
 * back with SpaceAndCodeOf. Payloads that MakeStatusInSpace would not produce are written as raw
 * bytes.
 */
#include "util/status/error_space.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "absl/status/status.h"
#include "absl/strings/cord.h"
#include "gtest/gtest.h"
#include "util/status/status_payload.h"

namespace util {
namespace {

// A space whose name and text prefix are chosen by the test, so that several objects can claim one
// name and still be distinct.
class NamedSpace final : public ErrorSpace {
 public:
  // Only the pointers are kept, so both strings must outlive the space; the factories below pass
  // literals.
  NamedSpace(const char* name, const char* tag) : name_(name), tag_(tag) {}
  std::string SpaceName() const override { return name_; }
  std::string String(int code) const override {
    return std::string(tag_) + std::to_string(code);
  }
  absl::StatusCode CanonicalCode(int) const override {
    return absl::StatusCode::kAborted;
  }

 private:
  const char* name_;
  const char* tag_;
};

// The static local is made on the first call and never deleted, so calling the factory in an
// assertion yields the very object the registry holds.
const ErrorSpace* FirstDuplicate() {
  static NamedSpace* space = new NamedSpace("test::Duplicate", "first");
  return space;
}
const ErrorSpace* SecondDuplicate() {
  static NamedSpace* space = new NamedSpace("test::Duplicate", "second");
  return space;
}
const ErrorSpace* ThirdDuplicate() {
  static NamedSpace* space = new NamedSpace("test::Duplicate", "third");
  return space;
}
// Claims the reserved name, to show that neither an early nor a late registration displaces the
// canonical space.
const ErrorSpace* FakeGeneric() {
  static NamedSpace* space = new NamedSpace("generic", "fake");
  return space;
}
const ErrorSpace* LateSpace() {
  static NamedSpace* space = new NamedSpace("test::Late", "late");
  return space;
}

// Registered while the test binary loads, before any lookup, as the
// library's own spaces are.
[[maybe_unused]] const bool kRegistered =
    ErrorSpace::Register(&FirstDuplicate) &&
    ErrorSpace::Register(&FakeGeneric) &&
    ErrorSpace::Register(&SecondDuplicate);

// The load-time chain above runs left to right, and Register returns true, so no link is skipped.
// The second duplicate is therefore queued after the first and wins.
TEST(ErrorSpaceRegistryTest, LookupRules) {
  EXPECT_EQ(ErrorSpace::Find("generic"), CanonicalErrorSpace());
  EXPECT_EQ(ErrorSpace::Find("util::PosixErrorSpace"), PosixErrorSpace());
  EXPECT_EQ(ErrorSpace::Find("UnknownErrorSpace"), UnknownErrorSpace());
  EXPECT_EQ(ErrorSpace::Find("no such space"), nullptr);
  EXPECT_EQ(ErrorSpace::Find(""), nullptr);
  // The explicit length 8 keeps the trailing NUL in the name. Without it the view would end at the
  // NUL and match "generic".
  EXPECT_EQ(ErrorSpace::Find(absl::string_view("generic\0", 8)), nullptr);

  // Before the first lookup the later registration under a name won.
  EXPECT_EQ(ErrorSpace::Find("test::Duplicate"), SecondDuplicate());

  // After it, a known name keeps its space and a new one is found.
  EXPECT_TRUE(ErrorSpace::Register(&ThirdDuplicate));
  // This name is new to the registry, so the late registration takes effect, unlike those before
  // and after it.
  EXPECT_TRUE(ErrorSpace::Register(&LateSpace));
  EXPECT_TRUE(ErrorSpace::Register(&FakeGeneric));
  EXPECT_EQ(ErrorSpace::Find("test::Duplicate"), SecondDuplicate());
  EXPECT_EQ(ErrorSpace::Find("test::Late"), LateSpace());
  EXPECT_EQ(ErrorSpace::Find("generic"), CanonicalErrorSpace());
}

// Covers codes inside and outside 0 to 16. Outside, the text may still show the number, as 17
// gives "17", but the canonical code falls back to kUnknown.
TEST(CanonicalErrorSpaceTest, Texts) {
  const ErrorSpace* space = CanonicalErrorSpace();
  EXPECT_EQ(space->SpaceName(), "generic");
  EXPECT_EQ(space->String(0), "OK");
  for (int code = 1; code <= 16; ++code) {
    EXPECT_EQ(space->String(code),
              absl::StatusCodeToString(static_cast<absl::StatusCode>(code)));
    EXPECT_EQ(space->CanonicalCode(code), static_cast<absl::StatusCode>(code));
  }
  // A literal text anchors the loop above, which only compares against absl's own function.
  EXPECT_EQ(space->String(16), "UNAUTHENTICATED");
  EXPECT_EQ(space->String(17), "17");
  EXPECT_EQ(space->String(20), "UNKNOWN");
  EXPECT_EQ(space->String(-3), "-3");
  EXPECT_EQ(space->CanonicalCode(0), absl::StatusCode::kOk);
  EXPECT_EQ(space->CanonicalCode(17), absl::StatusCode::kUnknown);
  EXPECT_EQ(space->CanonicalCode(-1), absl::StatusCode::kUnknown);
}

TEST(PosixErrorSpaceTest, TextsAndCodes) {
  const ErrorSpace* space = PosixErrorSpace();
  EXPECT_EQ(space->SpaceName(), "util::PosixErrorSpace");
  // Compared with strerror rather than a literal, because the wording depends on the platform's C
  // library.
  EXPECT_EQ(space->String(ENOENT), strerror(ENOENT));
  EXPECT_EQ(space->CanonicalCode(0), absl::StatusCode::kOk);
  EXPECT_EQ(space->CanonicalCode(ENOENT), absl::StatusCode::kNotFound);
  EXPECT_EQ(space->CanonicalCode(EACCES), absl::StatusCode::kPermissionDenied);
  EXPECT_EQ(space->CanonicalCode(ETIMEDOUT),
            absl::StatusCode::kDeadlineExceeded);
  // Numbers without a canonical counterpart, here 140 and -1, become kUnknown, so they never read
  // as success.
  EXPECT_EQ(space->CanonicalCode(140), absl::StatusCode::kUnknown);
  EXPECT_EQ(space->CanonicalCode(-1), absl::StatusCode::kUnknown);
}

// Code 0 means OK even here; another code keeps its number in the text, since its space cannot
// supply a better one.
TEST(UnknownErrorSpaceTest, Texts) {
  const ErrorSpace* space = UnknownErrorSpace();
  EXPECT_EQ(space->SpaceName(), "UnknownErrorSpace");
  EXPECT_EQ(space->String(0), "OK");
  EXPECT_EQ(space->String(42), "UNKNOWN (code=42)");
  EXPECT_EQ(space->CanonicalCode(0), absl::StatusCode::kOk);
  EXPECT_EQ(space->CanonicalCode(42), absl::StatusCode::kUnknown);
}

TEST(SpaceAndCodeOfTest, ReadsThePayload) {
  const absl::Status plain = absl::NotFoundError("x");
  SpaceAndCode sc = SpaceAndCodeOf(plain);
  EXPECT_EQ(sc.space, CanonicalErrorSpace());
  // Without a payload the raw canonical code is returned, and NOT_FOUND is 5.
  EXPECT_EQ(sc.code, 5);

  const absl::Status posix =
      MakeStatusInSpace(PosixErrorSpace(), ENOENT, "open");
  EXPECT_EQ(posix.code(), absl::StatusCode::kNotFound);
  EXPECT_EQ(posix.message(), "open");
  sc = SpaceAndCodeOf(posix);
  EXPECT_EQ(sc.space, PosixErrorSpace());
  EXPECT_EQ(sc.code, ENOENT);

  // A name that no space bears.
  absl::Status stranger = absl::AbortedError("x");
  // Byte 0x2a is the 42 expected below and 0x03 is the length of "abc". The literal is split
  // because a, b and c are hex digits and would otherwise join the \x03 escape. The length passed
  // is 4 + 3 = 7.
  stranger.SetPayload(kErrorSpacePayloadUrl,
                      absl::Cord(std::string("\x08\x2a\x12\x03"
                                             "abc",
                                             7)));
  sc = SpaceAndCodeOf(stranger);
  EXPECT_EQ(sc.space, UnknownErrorSpace());
  EXPECT_EQ(sc.code, 42);

  // A payload that does not parse reads as canonical.
  absl::Status broken = absl::AbortedError("x");
  // The payload stops after its first byte, so the code falls back to that of ABORTED, which is
  // 10.
  broken.SetPayload(kErrorSpacePayloadUrl, absl::Cord("\x08"));
  sc = SpaceAndCodeOf(broken);
  EXPECT_EQ(sc.space, CanonicalErrorSpace());
  EXPECT_EQ(sc.code, 10);
}

TEST(MakeStatusInSpaceTest, CanonicalAndCodeZeroArePlain) {
  // Status equality also compares payloads, so this proves that none was attached.
  EXPECT_EQ(MakeStatusInSpace(CanonicalErrorSpace(), 3, "m"),
            absl::InvalidArgumentError("m"));
  EXPECT_EQ(MakeStatusInSpace(PosixErrorSpace(), 0, "m"), absl::OkStatus());
  // ENOENT alone would give NOT_FOUND. The explicit code replaces only the canonical one; the
  // space's code stays ENOENT.
  const absl::Status given = MakeStatusInSpace(PosixErrorSpace(), ENOENT, "m",
                                               absl::StatusCode::kInternal);
  EXPECT_EQ(given.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(SpaceAndCodeOf(given).code, ENOENT);
}

TEST(ReplaceStatusMessageTest, KeepsSpaceCodeAndPayloads) {
  absl::Status status = MakeStatusInSpace(PosixErrorSpace(), 2, "old");
  // An unrelated payload, to show that more than the error-space payload survives.
  status.SetPayload("type.example/extra", absl::Cord("bytes"));
  const absl::Status replaced = ReplaceStatusMessage(status, "new");
  EXPECT_EQ(replaced.code(), absl::StatusCode::kNotFound);
  EXPECT_EQ(replaced.message(), "new");
  const SpaceAndCode sc = SpaceAndCodeOf(replaced);
  EXPECT_EQ(sc.space, PosixErrorSpace());
  EXPECT_EQ(sc.code, 2);
  EXPECT_EQ(replaced.GetPayload("type.example/extra"), absl::Cord("bytes"));
  EXPECT_EQ(replaced.GetPayload(kErrorSpacePayloadUrl),
            status.GetPayload(kErrorSpacePayloadUrl));

  EXPECT_EQ(ReplaceStatusMessage(absl::OkStatus(), "x"), absl::OkStatus());
}

// Rebuilding such a status with MakeStatusInSpace would give OK, since code 0 means OK there. The
// replacement must keep the failure and the payload bytes.
TEST(ReplaceStatusMessageTest, AFailedStatusNeverBecomesOk) {
  // A hand-made payload that names code 0 in a space.
  absl::Status status = absl::UnavailableError("old");
  // The length 4 is needed because the second byte is NUL, which would end a plain C string. Byte
  // 0x15 is 21, the length of the name that follows.
  const std::string payload =
      std::string("\x08\x00\x12\x15", 4) + "util::PosixErrorSpace";
  status.SetPayload(kErrorSpacePayloadUrl, absl::Cord(payload));
  const absl::Status replaced = ReplaceStatusMessage(status, "new");
  EXPECT_EQ(replaced.code(), absl::StatusCode::kUnavailable);
  EXPECT_EQ(replaced.message(), "new");
  EXPECT_EQ(replaced.GetPayload(kErrorSpacePayloadUrl), absl::Cord(payload));
}

// Payloads this process cannot rebuild: a space it has not registered, and a
// payload that names the canonical space with a code of its own. Replacing,
// annotating or streaming into the message keeps code and payload as given.
TEST(ReplaceStatusMessageTest, KeepsPayloadsItCannotRebuild) {
  // The status code is held apart from the payload because the two disagree in some cases:
  // OUT_OF_RANGE is 11, while its payload says 0x0c, which is 12.
  struct Case {
    const char* name;
    absl::StatusCode code;
    std::string payload;
  };
  const Case cases[] = {
      {"unregistered space", absl::StatusCode::kNotFound,
       std::string("\x08\x07\x12\x0b", 4) + "foo::Bar123"},
      {"canonical space, other code", absl::StatusCode::kOutOfRange,
       std::string("\x08\x0c\x12\x07", 4) + "generic"},
      {"canonical space, code 0", absl::StatusCode::kInternal,
       std::string("\x08\x00\x12\x07", 4) + "generic"},
  };
  for (const Case& c : cases) {
    // Adds the case's name to a failure message, as the assertions are shared by the whole table.
    SCOPED_TRACE(c.name);
    absl::Status status(c.code, "old");
    status.SetPayload(kErrorSpacePayloadUrl, absl::Cord(c.payload));
    // The braced list holds both results for the whole loop, so the reference stays valid in the
    // body.
    for (const absl::Status& changed : {ReplaceStatusMessage(status, "new"),
                                        AnnotateStatusMessage(status, "new")}) {
      EXPECT_EQ(changed.code(), c.code);
      EXPECT_EQ(changed.GetPayload(kErrorSpacePayloadUrl),
                absl::Cord(c.payload));
    }
  }
}

TEST(AnnotateStatusMessageTest, JoinsWithSemicolon) {
  // An empty old message gets no separator, so the result is "x" and not "; x".
  EXPECT_EQ(AnnotateStatusMessage(absl::InternalError(""), "x"),
            absl::InternalError("x"));
  EXPECT_EQ(AnnotateStatusMessage(absl::InternalError("a"), "b"),
            absl::InternalError("a; b"));
  // A status with a payload is used so that the equality below also shows the payload untouched by
  // an empty text.
  const absl::Status status = MakeStatusInSpace(PosixErrorSpace(), EACCES, "a");
  EXPECT_EQ(AnnotateStatusMessage(status, ""), status);
  EXPECT_EQ(AnnotateStatusMessage(absl::OkStatus(), "x"), absl::OkStatus());

  // The move needs a real receiver, since std::move alone changes nothing. The moved-from status
  // is still an error, with absl's own message, so it is annotated like any other.
  absl::Status moved = absl::InternalError("gone");
  absl::Status taker = std::move(moved);
  EXPECT_EQ(
      AnnotateStatusMessage(moved, "x").message(),  // NOLINT: use after move
      "Status accessed after move.; x");
}

}  // namespace
}  // namespace util

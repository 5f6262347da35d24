#!/bin/sh
# Runs the core's tests under valgrind's memcheck on an existing native
# build (not a sanitized one: the two do not mix). Any memory error or
# definite leak fails the run.
#
#   tools/valgrind-core.sh BUILD_DIR [GTEST_FILTER]
#
# The sanitizer stage runs every core test under ASan and UBSan already,
# which see reads out of bounds, use after free, leaks and undefined
# behaviour. What they cannot see is a read of memory never written: a
# buffer filled by a short read of a file and then looked at beyond what
# came in, a header field of a file too short to hold it. So memcheck runs,
# by default, the tests that take the core's operations through real files
# and streams, where such reads would come from:
#   - the file layer: TempOutputTest, TrimFileTest, ExistingOutputTest,
#     SameFileTest;
#   - trimming: the rule's worked examples whose sizes meet the file scan's
#     blocks or the header (the *Edge* rows, the short and empty files, a
#     base beyond the end; the other rows differ only in byte values, not
#     in what is read), the DSi rows, and the random trim-and-restore rounds;
#   - restoring: RestoreFileTest, RoundTripTest, SettleTest and the restore
#     half of CapacityTest;
#   - inspecting: InspectTest, ShortHeaderTest, and the DumpCheckTest rows
#     that read the secure area whole or end inside or at its end;
#   - streams (archive members): StreamTest.
# Left out are the tests of pure computation on buffers a test filled
# itself (the rule in memory, the forward scanner in pieces, names, header
# checksums, capacity arithmetic): memcheck finds nothing there that the
# sanitizers miss. GTEST_FILTER='*' runs every test.
set -eu

RULE='*/RuleTest.FileTrimWritesExactlyTheKeptPrefix'
DUMP='*/DumpCheckTest.TellsWhatTheHeaderAndSecureAreaSay'
CORE_OPERATIONS="TempOutputTest.*:TrimFileTest.*:*/ExistingOutputTest.*:*/SameFileTest.*\
:$RULE/*Edge*:$RULE/*File*:$RULE/Exactly512UsedZero:$RULE/BaseBeyondEnd\
:*/DsiTest.*:RuleTest.RestoreWithThePaddingGivesTheImageBack\
:RestoreFileTest.*:*/RoundTripTest.*:*/SettleTest.*:*/CapacityTest.RestoreSaysHowItChoseTheSize/*\
:*/InspectTest.*:*/ShortHeaderTest.*:$DUMP/LicensedEncrypted:$DUMP/Ends*\
:StreamTest.*"

BUILD=${1:?usage: tools/valgrind-core.sh BUILD_DIR [GTEST_FILTER]}
FILTER=${2:-$CORE_OPERATIONS}
TESTS="$BUILD/bin/core_tests"

if [ ! -x "$TESTS" ]; then
  echo "valgrind-core: $TESTS not found; build the core's tests first" >&2
  exit 2
fi
if ! command -v valgrind >/dev/null 2>&1; then
  echo "valgrind-core: valgrind is not installed" >&2
  exit 2
fi
if nm -C "$TESTS" 2>/dev/null | grep -q '__asan_init'; then
  echo "valgrind-core: $TESTS is built with AddressSanitizer; use a plain build" >&2
  exit 2
fi

LOG="$BUILD/valgrind-core.log"
# The tests' files in a folder of this run's own, not in one fixed name
# under /tmp that another run of the tests on the machine may be using.
TEST_TMPDIR=$(mktemp -d /tmp/vamu-valgrind.XXXXXX)
export TEST_TMPDIR
trap 'rm -rf "$TEST_TMPDIR"' EXIT
echo "valgrind-core: running $TESTS under memcheck (log: $LOG)"
if valgrind --tool=memcheck --error-exitcode=1 --leak-check=full \
     --errors-for-leak-kinds=definite --show-leak-kinds=definite \
     --track-origins=yes --suppressions="$(dirname "$0")/valgrind-gtest.supp" --log-file="$LOG" \
     "$TESTS" --gtest_filter="$FILTER" --gtest_brief=1; then
  echo "valgrind-core: $(grep -m1 'ERROR SUMMARY' "$LOG" | sed 's/^==[0-9]*== //')"
else
  status=$?
  grep -E 'ERROR SUMMARY|definitely lost|Invalid|uninitialised|at 0x|by 0x' "$LOG" | head -n 60 >&2
  echo "valgrind-core: FAILED (status $status; log: $LOG)" >&2
  exit 1
fi

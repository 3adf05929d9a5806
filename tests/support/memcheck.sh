#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs a test program whose tests put dynamic-arrays under valgrind, unless
# valgrind cannot run or read the program as it is built (debug information
# in a form newer than it, instructions it cannot decode, as -march=native
# gives on AVX-512): those tests would fail for valgrind's sake alone, so
# they skip with valgrind's own words as the reason.
# Usage: memcheck.sh VALGRIND PROGRAM TEST-PROGRAM [ARGUMENT...]
valgrind=$1
program=${DYNAMIC_ARRAYS_PROGRAM:-$2}
shift 2
case " $* " in
*" --gtest_list_tests "*) exec "$@" ;;
esac
# One whole dialogue, the memory judgement included, without -q so that
# valgrind says why it cannot go on; bounded, as every wait in the suite is.
said=$(printf '3\n4\n5\n6\n' |
  timeout -k 5 120 "$valgrind" "$program" 2>&1 >/dev/null |
  grep -E 'unhandled|Unrecognised instruction|reading debug info|debuginfo reader|^valgrind: ' |
  head -n 10)
if [ -n "$said" ]; then
  printf '[  SKIPPED ] valgrind cannot run or read %s; it says:\n%s\n' \
    "$program" "$said"
  exit 0
fi
exec "$@"

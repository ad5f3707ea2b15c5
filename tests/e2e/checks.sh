# The checks of the end-to-end scripts, sourced by them.
#   check WHAT RESULT [DETAIL]  counts WHAT as passed when RESULT is 0 (the
#                               status of the command before), and prints it
#   checks_done [LABEL]         prints the totals; fails when a check failed
passed=0 failed=0
check() {
  if [ "$2" = 0 ]; then passed=$((passed + 1)); echo "ok: $1"
  else failed=$((failed + 1)); echo "FAIL: $1 ${3:-}"; fi
}
checks_done() {
  echo "${1:-}$passed passed, $failed failed"
  [ "$failed" = 0 ]
}

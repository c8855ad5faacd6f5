# Sourced by installed_test.sh: the installed morvarest's help, run inside the test's private
# network namespace. Uses the caller's expect().

installed_help_checks() { # installed_help_checks <morvarest> <work folder>
  local tool=$1 out=$2/morvarest-help.out
  "$tool" --nologo help >"$out" 2>&1
  expect "morvarest help exits 0" test $? -eq 0
  expect "... listing the commands, one line each" grep -qE '^  rawget +Send one Redfish GET' "$out"
  "$tool" --nologo help rawget >"$out" 2>&1
  expect "morvarest help rawget exits 0" test $? -eq 0
  expect "... printing its usage" grep -qx '  morvarest rawget \[arguments\] \[flags\]' "$out"
  expect "... and its arguments" grep -qE '^  --path string +Redfish URI path to GET$' "$out"
  "$tool" --nologo --help >"$out" 2>&1
  expect "morvarest --help lists the commands too" grep -qx 'Available Commands:' "$out"
}

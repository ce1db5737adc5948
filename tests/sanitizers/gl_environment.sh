# Sourced by every launcher of GL tests (the window tests, the window session, the
# viewer's GL tests): the sanitizers leave the reports of Mesa's software GL driver
# and of fontconfig to those libraries (the files name libraries only; the test
# Sanitizers.SuppressionsNameLibrariesOnly checks them).
supp_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}suppressions=$supp_dir/gl.tsan.supp"
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$supp_dir/gl.lsan.supp"

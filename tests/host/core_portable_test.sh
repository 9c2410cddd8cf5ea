#!/bin/sh
# Fails when host/core includes a POSIX, Windows or toolkit header or calls a POSIX function:
# those belong in host/platform behind core's interfaces.
#   core_portable_test.sh <host/core folder>
core=${1:?usage: core_portable_test.sh HOST_CORE_FOLDER}
headers='#[[:space:]]*include[[:space:]]*<(unistd|fcntl|dirent|pthread|poll|signal|dlfcn|spawn|termios|pwd|grp|windows|shlobj)\.h>|#[[:space:]]*include[[:space:]]*<(sys|arpa|netinet|gtk|gdk|glib|gio|webkit2|libnotify|libayatana-appindicator|cups|curl|libsoup)[/-]'
# Names a member function may share (open, close, read, write) count only when called as ::name.
calls='(^|[^[:alnum:]_.>:])(fsync|fdatasync|unlink|mkstemp|mkdtemp|fork|execvp?|posix_spawnp?|waitpid|getpid|readlink|pthread_[a-z_]+|dlopen|pipe)[[:space:]]*\(|(^|[^[:alnum:]_])::(open|close|read|write|rename|stat)[[:space:]]*\('
found=$(grep -rnE "$headers|$calls" "$core" --include='*.h' --include='*.cpp')
if [ -n "$found" ]; then
  echo "host/core must stay free of operating-system calls; found:" >&2
  echo "$found" >&2
  exit 1
fi
echo "host/core: no operating-system call"

# V8's own step of tools/install-deps.sh, which runs it (with its helpers and
# $deps) after the engines' packages: writes the folder that holds V8 10.2
# (headers and libnode) to .deps/v8-root, which this folder's CMakeLists.txt
# reads.
#
# V8 10.2 comes from Debian's libnode. Where apt can install libnode-dev as it
# is, use it. Where something else (a third-party nodejs) blocks it, unpack the
# same Debian packages into .deps/ instead; their headers then come from there
# and never from the system's include folder, whose V8 may be another version.

# Shared libraries libnode108 links against; needed when it is unpacked by hand.
libnode_runtime=(libicu72 libuv1 libc-ares2 libnghttp2-14 libbrotli1 libssl3 zlib1g)
v8_root_file="$deps/v8-root"
if [ "$(missing libnode-dev)" = "" ]; then
  echo /usr > "$v8_root_file"
elif [ -s "$deps/libnode.stamp" ] && [ -f "$deps/libnode/usr/include/node/v8-version.h" ]; then
  # Unpacked by an earlier run; the stamp names the version and is written last.
  echo "$deps/libnode/usr" > "$v8_root_file"
else
  if ! apt-get install -s libnode-dev >/dev/null 2>&1; then
    apt_update_once
  fi
  if apt-get install -s libnode-dev >/dev/null 2>&1; then
    echo "install-deps: installing libnode-dev"
    apt_install libnode-dev
    echo /usr > "$v8_root_file"
  else
    ver=$(apt-cache policy libnode-dev | awk '/Candidate:/ {print $2}')
    if [ -z "$ver" ] || [ "$ver" = "(none)" ]; then
      apt_update_once
      ver=$(apt-cache policy libnode-dev | awk '/Candidate:/ {print $2}')
    fi
    if [ -z "$ver" ] || [ "$ver" = "(none)" ]; then
      echo "install-deps: apt knows no libnode-dev package; V8 cannot be installed" >&2
      exit 1
    fi
    echo "install-deps: apt cannot install libnode-dev here; unpacking libnode108 and libnode-dev $ver into .deps/"
    need=$(missing "${libnode_runtime[@]}")
    # shellcheck disable=SC2086
    [ -z "$need" ] || apt_install $need
    rm -rf "$deps/download" "$deps/libnode" "$deps/libnode.stamp"
    mkdir -p "$deps/download" "$deps/libnode"
    chmod 777 "$deps/download"  # apt's download user writes here
    (cd "$deps/download" && apt-get download -qq "libnode108=$ver" "libnode-dev=$ver")
    for deb in "$deps"/download/*.deb; do
      dpkg-deb -x "$deb" "$deps/libnode"
    done
    rm -rf "$deps/download"
    echo "$ver" > "$deps/libnode.stamp"
    echo "$deps/libnode/usr" > "$v8_root_file"
  fi
fi

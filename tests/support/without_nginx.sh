#!/bin/sh
# Runs a test program as on a machine without nginx: in a mount namespace of its own, every place
# where the test support looks for nginx (find_nginx in nginx_host.cpp) is covered by /dev/null,
# which nobody may execute. The tests that need nginx must then skip and end cleanly; nothing
# outside the namespace sees the change. Ends with 77, which CTest takes as a skip, where no mount
# namespace can be made.
#   without_nginx.sh PROGRAM [ARGUMENTS...]
set -u
for unshare in "unshare --mount --propagation private" \
  "unshare --user --map-root-user --mount --propagation private"; do
  if $unshare true 2>/dev/null; then
    exec $unshare sh -c '
      for nginx in /usr/sbin/nginx /usr/bin/nginx /usr/local/sbin/nginx; do
        if [ -e "$nginx" ] && ! mount --bind /dev/null "$nginx"; then
          echo "cannot cover $nginx here" >&2
          exit 77
        fi
      done
      exec "$@"' sh "$@"
  fi
done
echo "no mount namespace can be made here" >&2
exit 77

#!/bin/sh
# Runs a test binary in a mount namespace of its own with OXV_DISKFULL_TMPFS=1, so that its tests may
# mount a small tmpfs as their home and fill it for real. Where no mount namespace can be made (no
# user namespaces and no CAP_SYS_ADMIN), it says so and exits 77 (skipped): the same tests then ran
# with the file layer's write fault only (their plain CTest entries).
for opts in "--user --map-root-user --mount" "--mount"; do
  # shellcheck disable=SC2086
  if unshare $opts true 2>/dev/null; then
    OXV_DISKFULL_TMPFS=1
    export OXV_DISKFULL_TMPFS
    # shellcheck disable=SC2086
    exec unshare $opts "$@"
  fi
done
echo "on-tmpfs.sh: no mount namespace here; the disk-full tests ran with the write fault only"
exit 77

#!/bin/bash
# The guest's command loop, on the second serial port, run in a chroot of the
# host's root: each line read is one shell command; its answer is a header
# "@@@lmup <status> <stdout bytes> <stderr bytes>" and then those bytes. An
# empty line or the end of input powers the guest off.
stty raw -echo -opost 2>/dev/null
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp LANG=C.UTF-8
cd /tmp || exit 1
printf '@@@ready\n'
while IFS= read -r command && [ -n "$command" ]; do
  bash -c "$command" </dev/null >/tmp/.out 2>/tmp/.err
  status=$?
  printf '@@@lmup %d %d %d\n' "$status" "$(stat -c %s /tmp/.out)" "$(stat -c %s /tmp/.err)"
  cat /tmp/.out /tmp/.err
done
sync
echo o >/proc/sysrq-trigger
sleep 10

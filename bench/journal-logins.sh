# Sourced by the benchmark scripts that read a journal of sshd logins.
# journal_logins N JOURNAL [EVENTS]: N sshd logins of 16 real accounts (the passwd
# database's first, since login-watch asks it), from four networks, over 40 days, written
# by systemd-journal-remote ($remote, set by the caller) into the journal file JOURNAL;
# with EVENTS, the same logins as JSON Lines events for login-replay into EVENTS. The same
# N gives the same logins in every run.
journal_logins() {
  local n=$1 journal=$2 events=${3:-} accounts
  mapfile -t accounts < <(getent passwd | awk -F: '$3 < 65534 { print $1 ":" $3 }' | head -16)
  printf '%s\n' "${accounts[@]}" | awk -F: -v n="$n" -v events="$events" '
    { user[NR - 1] = $1; uid[NR - 1] = $2; users = NR }
    END {
      srand(7)
      split("192.0.2 198.51.100 203.0.113 8.8.8", nets, " ")
      t0 = 1766000000000000; step = int(40 * 86400 * 1000000 / n)
      for (i = 0; i < n; i++) {
        u = int(rand() * users); t = t0 + i * step
        ip = nets[1 + int(rand() * (rand() < 0.9 ? 1 : 4))] "." (1 + u * 10 + int(rand() * 3))
        key = sprintf("SHA256:%043d", u * 7 + int(rand() * (rand() < 0.95 ? 2 : 9)))
        printf "__REALTIME_TIMESTAMP=%.0f\n__MONOTONIC_TIMESTAMP=%d\n", t, i + 1
        printf "_BOOT_ID=3f1b6c4e2a9d4d7f8b1e0c2a5d6e7f80\n_UID=0\n_SYSTEMD_UNIT=ssh.service\n"
        printf "SYSLOG_IDENTIFIER=sshd\nMESSAGE=Accepted publickey for %s from %s port %d ssh2: ED25519 %s\n\n", user[u], ip, 30000 + i % 30000, key
        if (events != "")
          printf "{\"TYPE\":\"login\",\"UNIXTIME\":\"%.0f\",\"ARGS\":{\"USER\":\"%s\",\"UID\":\"%s\",\"IP\":\"%s\",\"TOKEN\":\"%s\",\"PROTOCOL\":\"SSH\"}}\n", int(t / 1000000), user[u], uid[u], ip, key > events
      }
    }' | "$remote" --output="$journal" - 2>/dev/null
}

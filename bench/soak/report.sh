# Sourced by bench/soak/run: gathers what the logs of the daemon (its agents' lines among them) and
# snmptrapd say into the soak's own line kinds and hands everything to report.awk.

# A kill after which the killed agent's last phase line is an accepted check: the set of that
# record item was interrupted between its phases.
interrupt_lines() {
    [[ -e $logs/kills.log ]] || return 0
    awk -F'\t' '$5 ~ /^accepted set of / { split($5, w, " "); printf "interrupt\t%s\t%s\t%s\n", $2, w[4], w[6] }' "$logs/kills.log"
}

# The agents' trap requests: every agent process writes to the daemon's log.
agent_trap_line() {
    local sent failed
    sent=$(grep -c 'quorvelsmux-agent: sent trap request' "$R/daemon.log" || true)
    failed=$(grep -c 'quorvelsmux-agent: cannot send trap request' "$R/daemon.log" || true)
    printf 'agenttrap\t%s\t%s\n' "$sent" "$failed"
}

# Every SNMPv1 trap of the daemon (enterprise 619) that snmptrapd logged: its specific number and
# the second it was logged, and the daemon's coldStart traps, one for each session it opened.
# snmpd sends each trap to the v1 and the v2c sink; the v1 lines name the trap plainly.
trap_lines() {
    awk '/^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] / {
             split($1, d, "-"); split($2, t, ":")
             at = mktime(d[1] " " d[2] " " d[3] " " t[1] " " t[2] " " t[3])
         }
         /^\t\.1\.3\.6\.1\.4\.1\.619 Enterprise Specific Trap \(/ {
             n = $0; sub(/.*Specific Trap \(/, "", n); sub(/\).*/, "", n); printf "seen\t%s\t%s\n", n, at
         }
         /^\t\.1\.3\.6\.1\.4\.1\.619 Cold Start Trap/ { printf "coldstart\t%s\n", at }' "$R/snmptrapd.log" 2>/dev/null
}

# Per agent process the daemon started: whether it got the answer to its connect, and how many
# seconds after it had written its records (log time stamps have whole seconds). Its lines are
# the daemon log's agent lines between the end of the process before it and its own end.
agent_generation_lines() {
    local kind gen pid start
    [[ -e $logs/agents.log ]] || return 0
    while IFS=$'\t' read -r kind gen pid start; do
        agent_segment "$pid" | awk -v gen="$gen" -v pid="$pid" '
            function at(line,    t) { split(line, w, " "); split(w[3], t, ":"); return t[1] * 3600 + t[2] * 60 + t[3] }
            /quorvelsmux-agent: wrote .* records/ { wrote = at($0) }
            /quorvelsmux-agent: connected as/ && status == "" { status = "connected"; after = at($0) - wrote }
            /quorvelsmux-agent: no answer to the connect/ && status == "" { status = "gave-up"; after = at($0) - wrote }
            END { if (status == "") status = "waiting"; if (after < 0) after += 86400
                  printf "agentgen\t%s\t%s\t%s\t%s\n", gen, status, status == "waiting" ? "-" : after, pid }'
    done <"$logs/agents.log"
}

# The daemon's own lines about the session, the outages and the agents, up to its stop: the
# second each was logged, its code and its text (SMUX3043 an agent ended, SMUX4046 back after an
# outage, SMUX4005 and SMUX4040 the first failed connect of an outage, SMUX4030 and SMUX4043 a
# session lost, SMUX4047 kept traps dropped, SMUX4022 a trap the wire refused).
daemon_event_lines() {
    head -n "$stop_line" "$R/daemon.log" | awk -v year="$(date +%Y)" '
        BEGIN { split("Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec", m, " "); for (i = 1; i <= 12; i++) month[m[i]] = i }
        match($0, /\((SMUX30(43)|SMUX40(46|05|40|30|43|47|22))\)$/) {
            code = substr($0, RSTART + 1, RLENGTH - 2)
            split($3, t, ":")
            at = mktime(year " " month[$1] " " $2 " " t[1] " " t[2] " " t[3])
            text = $0; sub(/^[A-Z][a-z][a-z] +[0-9]+ [0-9:]+ /, "", text); sub(/^quorvelsmuxd: /, "", text); sub(/ +\(SMUX[0-9]+\)$/, "", text)
            printf "event\t%s\t%s\t%s\n", at, code, text
        }'
}

# Counts that come from the soak itself: snmpd's starts and the transport.
daemon_lines() {
    printf 'daemon\tsnmpd-starts\t%s\n' "$snmpd_starts"
    printf 'daemon\ttransport\t%s\n' "$transport"
}

# The longest time between two answers that came through the daemon (gets, walks, sets and their
# read-backs), the start and the end of the load included.
longest_gap() {
    cat "$logs"/set-*.log "$logs"/get.log "$logs"/walk-*.log 2>/dev/null |
        awk -F'\t' -v s="$start_us" -v e="$load_end_us" '
            BEGIN { print s; print e }
            $1 == "get" && $6 == "ok" { print $3 }
            $1 == "walk" && $6 == "ok" && $8 == 0 { print $3 }
            $1 == "set" && $10 !~ /^(timeout|failed)$/ { print $3 }
            $1 == "set" && $11 !~ /^(timeout|failed|-)$/ { print $12 }' |
        sort -n | awk -v s="$start_us" 'NR > 1 && $1 - prev > gap { gap = $1 - prev; from = prev; to = $1 } { prev = $1 }
                                        END { printf "%.1f s (from %.1f s to %.1f s)", gap / 1e6, (from - s) / 1e6, (to - s) / 1e6 }'
}

# The records of the objects that the clients set, with the project's reader.
read_set_records() {
    local -a records=()
    local object
    for object in "${SET_OBJECTS[@]}"; do
        read -ra o <<<"$object"
        records+=("${o[3]}")
    done
    mapfile -t records < <(printf '%s\n' "${records[@]}" | sort -u)
    "$build/bench/soak/soak_read_record" "$R/registry" "${records[@]}" || true
}

soak_report() {
    {
        cat "$logs/faults.log"
        interrupt_lines
        sed 's/^/start\t/' "$logs/records.start"
        sed 's/^/end\t/' "$logs/records.end"
        cat "$logs"/set-*.log "$logs"/get.log "$logs"/walk-*.log "$logs"/trap.log "$logs"/samples.log \
            "$logs"/failures.log "$logs"/kills.log "$logs"/agents.log "$logs"/snmpd-stops.log \
            "$logs"/daemon-exits.log 2>/dev/null
        agent_trap_line
        trap_lines
        agent_generation_lines
        daemon_event_lines
        daemon_lines
    } | awk -f bench/soak/report.awk -v start_us="$start_us" -v load_end_us="$load_end_us" -v agent_trap="$AGENT_TRAP" \
        -v stop_us="$stop_us" -v snmpd_down="$snmpd_down" \
        -v alive="$end_alive" -v answering="$end_answering" -v snmpd_answering="$end_snmpd" \
        -v longest_gap="$(longest_gap)" -v stop_result="$stop_result"
}

# Sourced by bench/soak/run: gathers what the logs of the daemon, the agents and snmptrapd say
# into the soak's own line kinds and hands everything to report.awk.

# Every agent generation's log: the first one's lines are in the daemon's log, since the daemon
# started it; later ones have their own files.
agent_logs() { printf '%s\n' "$R/daemon.log" "$logs"/agent.*.log; }

# A kill after which the killed agent's last phase line is an accepted check: the set of that
# record item was interrupted between its phases.
interrupt_lines() {
    [[ -e $logs/kills.log ]] || return 0
    awk -F'\t' '$5 ~ /^accepted set of / { split($5, w, " "); printf "interrupt\t%s\t%s\t%s\n", $2, w[4], w[6] }' "$logs/kills.log"
}

agent_trap_line() {
    local sent failed
    sent=$(agent_logs | xargs cat 2>/dev/null | grep -c 'quorvelsmux-agent: sent trap request' || true)
    failed=$(agent_logs | xargs cat 2>/dev/null | grep -c 'quorvelsmux-agent: cannot send trap request' || true)
    printf 'agenttrap\t%s\t%s\n' "$sent" "$failed"
}

# Every SNMPv1 trap of the daemon (enterprise 619) that snmptrapd logged: its specific number and
# the second it was logged, and the daemon's coldStart traps, one for each SMUX session it opened.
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

# Per agent generation: whether it got the answer to its connect, and how many seconds after it
# had written its records (log time stamps have whole seconds).
agent_generation_lines() {
    local gen=0 file
    for file in $(agent_logs); do
        [[ -e $file ]] || continue
        [[ $file == */agent.*.log ]] && gen=${file##*/agent.} gen=${gen%.log}
        awk -v gen="$gen" '
            function at(line,    t) { split(line, w, " "); split(w[3], t, ":"); return t[1] * 3600 + t[2] * 60 + t[3] }
            /quorvelsmux-agent: wrote .* records/ { wrote = at($0) }
            /quorvelsmux-agent: connected as/ && status == "" { status = "connected"; after = at($0) - wrote }
            /quorvelsmux-agent: no answer to the connect/ && status == "" { status = "gave-up"; after = at($0) - wrote }
            END { if (status == "") status = "waiting"; if (after < 0) after += 86400
                  printf "agentgen\t%s\t%s\t%s\n", gen, status, status == "waiting" ? "-" : after }' "$file"
    done
}

# The daemon's own count of trap requests it could not pass on for want of a session.
daemon_lines() {
    printf 'daemon\tno-session-traps\t%s\n' "$(grep -c 'SMUX4022' "$R/daemon.log" || true)"
    printf 'daemon\tsnmpd-starts\t%s\n' "$snmpd_starts"
}

# The longest time between two answers that came through the daemon (gets, walks, sets and their
# read-backs), the start and the end of the load included.
longest_gap() {
    cat "$logs"/set-*.log "$logs"/get.log "$logs"/walk-*.log 2>/dev/null |
        awk -F'\t' -v s="$start_us" -v e="$load_end_us" '
            BEGIN { print s; print e }
            $1 == "get" && $6 == "ok" { print $3 }
            $1 == "walk" && $6 == "ok" && $8 == 0 { print $3 }
            $1 == "set" && ($10 == "ok" || $10 == "badValue") { print $3 }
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
            "$logs"/failures.log 2>/dev/null
        agent_trap_line
        trap_lines
        agent_generation_lines
        daemon_lines
    } | awk -f bench/soak/report.awk -v start_us="$start_us" -v load_end_us="$load_end_us" -v agent_trap="$AGENT_TRAP" \
        -v alive="$end_alive" -v answering="$end_answering" -v snmpd_answering="$end_snmpd" \
        -v longest_gap="$(longest_gap)" -v stop_result="$stop_result"
}

# Sourced by bench/soak/run: the faults and their schedule. One fault at a time, in a fixed
# rotation, with a quiet gap after each, so that the logs show what each one did.

FAULTS=(agent-kill-between-phases record-rename snmpd-restart snmpd-down queue-fill agent-kill-random)

# The records that no client sets: renaming a copy over them changes no value, so every walk must
# still show the rows as they were before the load.
RENAME_RECORDS=(scsi/global scsi/dev.1.0 scsi/dev.1.1 scsi/dev.2.3 bus/global bus/sb.2 fibre/array fibre/port.2
    array/ctlr.2 array/logdrv.1.2)

# Phase lines of the agents, all in the daemon's log: accepted and refused checks, and commits
# written. Their count only grows, so it tells that the running agent wrote one more.
AGENT_SET_LINE='quorvelsmux-agent: (accepted set of|set |refused set phase)'
agent_set_lines() { grep -c -E "$AGENT_SET_LINE" "$R/daemon.log" || true; }
# The last phase line of the running agent's own lines.
agent_last_set_line() { agent_segment "$agent_pid" | grep -E "$AGENT_SET_LINE" | tail -1 | sed 's/.*quorvelsmux-agent: //'; }

# The daemon's line about the end of agent process $1 (SMUX3043), once it has written it.
agent_end_line() { grep -F "(pid $1) ended" "$R/daemon.log" | grep -F '(SMUX3043)' | tail -1 | sed 's/.*quorvelsmuxd: //'; }

# The agent's processes the soak killed, so that an end it did not cause is told apart.
declare -A killed_agents=()
last_agent=''

# True when an agent runs, in $agent_pid. An agent that ended without a kill of the soak is noted
# once, with the daemon's line about it; the daemon starts it again, not the soak.
agent_up() {
    if [[ -n $last_agent && -z ${killed_agents[$last_agent]:-} ]] && ! proc_alive "$last_agent"; then
        stamp
        fault_log agent-gone "$T" "$T" "pid $last_agent ended without a kill: $(agent_end_line "$last_agent")"
        killed_agents[$last_agent]=gone
    fi
    find_agent || return 1
    last_agent=$agent_pid
}

# A kill fault that finds no agent is not made: the daemon starts the killed one again only after
# its back-off (1 s doubling to 5 min, reset after 10 min of running).
skip_kill() {
    fault_log agent-kill-skipped "$1" "$1" "no agent process: the daemon's last word on it: $(agent_end_line "$last_agent")"
}

# Kills the running agent and notes which phase line it wrote last, and what the daemon said when
# it found the agent gone (it is found within a pass of its main loop, unless the soak holds it).
kill_agent() {
    local mode=$1 t0=$2 i last
    stamp
    local tk=$T
    killed_agents[$agent_pid]=killed
    kill -KILL "$agent_pid" 2>/dev/null
    for i in $(seq 100); do
        proc_alive "$agent_pid" || break
        sleep 0.05
    done
    last=$(agent_last_set_line)
    printf 'kill\t%s\t%s\t%s\t%s\n' "$tk" "$agent_pid" "$mode" "$last" >>"$logs/kills.log"
    fault_log agent-kill "$t0" "$tk" "$mode; pid $agent_pid; its last phase line: ${last:-none}"
}

# What the daemon said about the killed agent $1, in the fault log: its SMUX3043 line, or that none
# came within 5 s.
note_agent_end() {
    local pid=$1 i said=
    for i in $(seq 50); do
        said=$(agent_end_line "$pid")
        [[ -n $said ]] && break
        sleep 0.1
    done
    stamp
    fault_log agent-ended "$T" "$T" "${said:-no SMUX3043 line for pid $pid within 5 s}"
}

# One try at holding the agent just after it accepted phase 1 of a set: the agent is stopped, a
# set is started, and once a request waits in the agent's mailbox the daemon is stopped for a
# moment and the agent is let go. True when the agent's answer was an accepted check: the daemon is
# still stopped then. Otherwise the request was a commit or a refusal: the daemon goes on, false.
hold_after_phase_one() {
    local before i object
    before=$(agent_set_lines)
    kill -STOP "$agent_pid"
    for object in "${SET_OBJECTS[@]}"; do [[ ${object%% *} == k ]] && break; done
    (set +e; set_once "$logs/set-k.log" k "$object" "$killer_sets" 0) &
    killer_pids+=($!)
    killer_sets=$((killer_sets + 1))
    sleep 0.5
    kill -STOP "$daemon_pid"
    kill -CONT "$agent_pid"
    for i in $(seq 60); do
        (($(agent_set_lines) > before)) && break
        sleep 0.05
    done
    # The agent logs a check before it sends its answer: give the answer time to reach the queue.
    sleep 0.2
    [[ $(agent_last_set_line) == "accepted set of "* ]] && return 0
    kill -CONT "$daemon_pid"
    return 1
}

# The agent killed after it acknowledged phase 1 of a set and before phase 2 reaches it: the
# daemon reads the answer only after the kill and passes the master's commit to a dead agent; it
# stays owed and goes to the agent's next generation once that connects.
fault_agent_kill_between_phases() {
    local t0=$1 try mode="between-phases (not caught in 3 tries)"
    agent_up || { skip_kill "$t0"; return 0; }
    for try in 1 2 3; do
        if hold_after_phase_one; then
            mode=between-phases
            break
        fi
    done
    kill_agent "$mode" "$t0"
    kill -CONT "$daemon_pid"
    note_agent_end "$agent_pid"
}

fault_agent_kill_random() {
    local t0=$1
    agent_up || { skip_kill "$t0"; return 0; }
    sleep "$(printf '0.%03d' $((RANDOM % 1000)))"
    kill_agent random "$t0"
    note_agent_end "$agent_pid"
}

# Walks for $rename_seconds while a copy of each record of RENAME_RECORDS is renamed over it, the
# way the record writer replaces a record (a hidden file in the same directory, then a rename).
fault_record_rename() {
    local t0=$1 stop=$R/rename.stop renamer i=0
    local -a tools=(v2c bulk v1)
    rm -f "$stop"
    (
        n=0
        while [[ ! -e $stop ]]; do
            for record in "${RENAME_RECORDS[@]}"; do
                file=$R/registry/$record
                temp=$(dirname "$file")/.~$(basename "$file").soak
                cp -p "$file" "$temp" && mv -f "$temp" "$file" && n=$((n + 1))
            done
        done
        echo "$n" >"$R/rename.count"
    ) &
    renamer=$!
    while stamp && ((T < t0 + rename_seconds * 1000000)); do
        walk_once "$logs/walk-rename.log" rename "${tools[i % 3]}"
        i=$((i + 1))
    done
    touch "$stop"
    wait "$renamer" || true
    stamp
    fault_log record-rename "$t0" "$T" "$(cat "$R/rename.count") renames of ${#RENAME_RECORDS[@]} records during $i walks"
}

# Seconds until the daemon answers a get through snmpd again, or "not within N s".
daemon_back_after() {
    local from=$1 limit=$2
    while stamp && ((T < from + limit * 1000000)); do
        if daemon_answers 1; then
            stamp
            awk -v us=$((T - from)) 'BEGIN { printf "%.1f s", us / 1e6 }'
            return
        fi
        sleep 0.2
    done
    echo "not within $limit s"
}

# snmpd started again and answering, and the time of that in $T.
snmpd_back() {
    local i
    start_snmpd
    for i in $(seq 100); do
        snmpd_ready && break
        sleep 0.1
    done
    stamp
}

fault_snmpd_restart() {
    local t0=$1 up
    stop_pid "$snmpd_pid"
    printf 'stop\t%s\t%s\n' "$t0" restart >>"$logs/snmpd-stops.log"
    snmpd_back
    up=$T
    fault_log snmpd-restart "$t0" "$up" "snmpd answering again; the daemon's objects back after $(daemon_back_after "$up" 60)"
}

# snmpd stopped and kept down for $snmpd_down seconds: the daemon must wait it out, keep the traps
# asked for meanwhile, and register again once snmpd is back.
fault_snmpd_down() {
    local t0=$1 up
    stop_pid "$snmpd_pid"
    printf 'stop\t%s\t%s\n' "$t0" down >>"$logs/snmpd-stops.log"
    idle_for "$snmpd_down"
    snmpd_back
    up=$T
    fault_log snmpd-down "$t0" "$up" "down ${snmpd_down} s; snmpd answering again; the daemon's objects back after $(daemon_back_after "$up" 60)"
}

fault_queue_fill() {
    local t0=$1 out
    out=$("$build/bench/soak/soak_fill_queue" "$fill_seconds" 2>&1) || true
    stamp
    local t1=$T
    fault_log queue-fill "$t0" "$t1" "held ${fill_seconds} s: $out; the daemon answering after $(daemon_back_after "$t1" 60)"
}

# Seconds of waiting during which the daemon is still sampled and watched.
idle_for() {
    local until
    stamp
    until=$((T + $1 * 1000000))
    while stamp && ((T < until)); do
        watch_daemon
        if ((T - last_sample >= SAMPLE_EVERY * 1000000)); then
            sample_daemon
            last_sample=$T
        fi
        sleep 0.5
    done
}

# A daemon that ended is noted with its exit status and its last log line, and started again after
# 10 s, as its unit does (Restart=always, RestartSec=10), after its agent is killed as the unit's
# stop would kill it; the report counts every end during the load.
watch_daemon() {
    proc_alive "$daemon_pid" && return 0
    local why
    sleep 0.2
    why=$(awk -F'\t' -v pid="$daemon_pid" '$3 == pid { print "exit status " $4 }' "$logs/daemon-exits.log" 2>/dev/null)
    stamp
    fault_log daemon-ended "$T" "$T" "pid $daemon_pid, ${why:-exit status unknown}; its last log line: $(grep -v 'quorvelsmux-agent: ' "$R/daemon.log" | tail -1)"
    find_agent && kill -KILL "$agent_pid" 2>/dev/null
    sleep 10
    start_daemon
    stamp
    fault_log daemon-start "$T" "$T" "pid $daemon_pid, started again by the soak"
}

# The rotation until the deadline: the first fault after $first_fault seconds, then one after
# each quiet gap; none starts within the last gap, so the run ends quiet, and snmpd's outage only
# when it ends before that gap (otherwise the next fault comes instead). The daemon's memory and
# descriptors are sampled every few seconds in between, and an agent that ended by itself noted.
run_faults() {
    local next=$((start_us + first_fault * 1000000)) i=0 fault
    last_sample=0
    while stamp && ((T < end_us)); do
        watch_daemon
        if ((T - last_sample >= SAMPLE_EVERY * 1000000)); then
            sample_daemon
            last_sample=$T
        fi
        agent_up
        if ((T >= next && T < end_us - fault_gap * 1000000)); then
            fault=${FAULTS[i % ${#FAULTS[@]}]}
            i=$((i + 1))
            if [[ $fault == snmpd-down ]] && ((T + (snmpd_down + 20) * 1000000 > end_us - fault_gap * 1000000)); then
                continue
            fi
            "fault_${fault//-/_}" "$T"
            stamp
            next=$((T + fault_gap * 1000000))
            continue
        fi
        sleep 0.5
    done
}

# Sourced by bench/soak/run: the faults and their schedule. One fault at a time, in a fixed
# rotation, with a quiet gap after each, so that the logs show what each one did.

FAULTS=(agent-kill-between-phases record-rename snmpd-restart queue-fill agent-kill-random)

# The records that no client sets: renaming a copy over them changes no value, so every walk must
# still show the rows as they were before the load.
RENAME_RECORDS=(scsi/global scsi/dev.1.0 scsi/dev.1.1 scsi/dev.2.3 bus/global bus/sb.2 fibre/array fibre/port.2
    array/ctlr.2 array/logdrv.1.2)

# Phase lines of the running agent's log: accepted and refused checks, and commits written.
agent_set_lines() { grep -c -E 'quorvelsmux-agent: (accepted set of|set |refused set phase)' "$agent_log" || true; }
agent_last_set_line() {
    grep -E 'quorvelsmux-agent: (accepted set of|set |refused set phase)' "$agent_log" | tail -1 | sed 's/.*quorvelsmux-agent: //'
}

# An agent that ended by itself is noted and started again; false then, and no kill is made.
agent_running() {
    proc_alive "$agent_pid" && return 0
    stamp
    fault_log agent-gone "$T" "$T" "generation $agent_gen had ended by itself: $(tail -1 "$agent_log")"
    start_agent
    return 1
}

# Kills the running agent and notes which phase line it wrote last.
kill_agent() {
    local mode=$1 t0=$2 i last
    stamp
    local tk=$T
    kill -KILL "$agent_pid" 2>/dev/null
    for i in $(seq 100); do
        proc_alive "$agent_pid" || break
        sleep 0.05
    done
    last=$(agent_last_set_line)
    printf 'kill\t%s\t%s\t%s\t%s\n' "$tk" "$agent_gen" "$mode" "$last" >>"$logs/kills.log"
    fault_log agent-kill "$t0" "$tk" "$mode; generation $agent_gen; its last phase line: ${last:-none}"
}

# The next generation after $agent_down seconds: the daemon does not start agents again by itself.
restart_agent() {
    sleep "$agent_down"
    start_agent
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
    agent_running || return 0
    for try in 1 2 3; do
        if hold_after_phase_one; then
            mode=between-phases
            break
        fi
    done
    kill_agent "$mode" "$t0"
    kill -CONT "$daemon_pid"
    restart_agent
}

fault_agent_kill_random() {
    local t0=$1
    agent_running || return 0
    sleep "$(printf '0.%03d' $((RANDOM % 1000)))"
    kill_agent random "$t0"
    restart_agent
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

fault_snmpd_restart() {
    local t0=$1 i up
    stop_pid "$snmpd_pid"
    start_snmpd
    for i in $(seq 100); do
        snmpd_answers && break
        sleep 0.1
    done
    stamp
    up=$T
    fault_log snmpd-restart "$t0" "$up" "snmpd answering again; the daemon's objects back after $(daemon_back_after "$up" 60)"
}

fault_queue_fill() {
    local t0=$1 out
    out=$("$build/bench/soak/soak_fill_queue" "$fill_seconds" 2>&1) || true
    stamp
    local t1=$T
    fault_log queue-fill "$t0" "$t1" "held ${fill_seconds} s: $out; the daemon answering after $(daemon_back_after "$t1" 60)"
}

# The rotation until the deadline: the first fault after $first_fault seconds, then one after
# each quiet gap; none starts within the last gap, so the run ends quiet. The daemon's memory and
# descriptors are sampled every few seconds in between.
run_faults() {
    local next=$((start_us + first_fault * 1000000)) i=0 last_sample=0 fault
    while stamp && ((T < end_us)); do
        if ((T - last_sample >= SAMPLE_EVERY * 1000000)); then
            sample_daemon
            last_sample=$T
        fi
        # An agent that ended by itself is started again, as an operator would.
        agent_running || continue
        if ((T >= next && T < end_us - fault_gap * 1000000)); then
            fault=${FAULTS[i % ${#FAULTS[@]}]}
            "fault_${fault//-/_}" "$T"
            i=$((i + 1))
            stamp
            next=$((T + fault_gap * 1000000))
            continue
        fi
        sleep 0.5
    done
}

# Sourced by bench/soak/run: the example layout and the processes of the soak (snmpd, snmptrapd,
# the daemon, the example agent), each started and stopped by its own process id.

# The example layout as scripts/demo makes it: mailcfg two levels above the start directory, host
# files below $R, the registry root moved into $R.
soak_layout() {
    mkdir -p "$start" "$R/etc/netmgt" "$R/tmp" "$R/registry" "$R/snmp" "$R/empty" "$logs"
    cp examples/mailcfg "$R/opt/zelmar/storage/"
    cp examples/registry.mib examples/quorvelsmuxd.defs "$start/"
    cp examples/snmpd.peers examples/snmpd.comm "$R/etc/netmgt/"
    sed -i "s|/var/spool/zelmar/storage/registry|$R/registry|" "$R/opt/zelmar/storage/mailcfg" "$start/registry.mib"
}

# The time in microseconds since the epoch, in $T, without a subshell.
stamp() {
    local t=$EPOCHREALTIME
    T=${t/./}
}

# One line to the fault log: kind, start and end time, details.
fault_log() {
    local kind=$1 t0=$2 t1=$3
    shift 3
    printf 'fault\t%s\t%s\t%s\t%s\n' "$t0" "$t1" "$kind" "$*" >>"$logs/faults.log"
}

snmpd_answers() { snmpget -c public -v2c -m '' -On -r 0 -t 1 127.0.0.1 .1.3.6.1.2.1.1.3.0 2>/dev/null | grep -q Timeticks; }
# A get of an object that the daemon serves, passed on by snmpd.
daemon_answers() { snmpget -c public -v2c -m '' -On -r 0 -t "${1:-1}" 127.0.0.1 "$probe_oid" 2>/dev/null | grep -q STRING; }

# Started off the job table, so that stopping them is not reported as a killed job. Each snmpd
# start logs to a file of its own.
start_snmpd() {
    snmpd_starts=$((snmpd_starts + 1))
    snmpd -f -C -c examples/snmpd.conf -Lf "$R/snmpd.$snmpd_starts.log" -m NONE &
    snmpd_pid=$!
    disown
}

start_snmptrapd() {
    snmptrapd -f -C -c examples/snmptrapd.conf -Lf "$R/snmptrapd.log" -m NONE -On -n udp:127.0.0.1:162 &
    snmptrapd_pid=$!
    disown
}

# SIGTERM, and SIGKILL for one that does not end within 5 s (snmpd waits for its SMUX peers
# without a limit, so a held daemon can hold it too).
stop_pid() {
    local pid=$1 i
    kill -TERM "$pid" 2>/dev/null || return 0
    for i in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
}

start_daemon() {
    (cd "$start" && exec "$build/core/quorvelsmuxd") >"$R/daemon.log" 2>&1 &
    daemon_pid=$!
    disown
}

# The agent that the daemon started from mailcfg: its child running quorvelsmux-agent.
find_first_agent() {
    local pid
    for pid in $(cat /proc/"$daemon_pid"/task/*/children 2>/dev/null); do
        if tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q quorvelsmux-agent; then
            agent_pid=$pid
            return 0
        fi
    done
    return 1
}

# A new generation of the example agent, started as mailcfg starts it (same mailbox, name and trap
# request), logging to a file of its own.
start_agent() {
    agent_gen=$((agent_gen + 1))
    agent_log=$logs/agent.$agent_gen.log
    (cd "$start" && exec "$build/tools/quorvelsmux-agent/quorvelsmux-agent" -m 5 -n exampleagent -r "$R/registry" \
        -t "$AGENT_TRAP" -w 5) 2>"$agent_log" &
    agent_pid=$!
    disown
    stamp
    fault_log agent-start "$T" "$T" "generation $agent_gen pid $agent_pid"
}

# VmRSS in kB and the number of open descriptors of a process, or "-" when it is gone.
proc_rss() { awk '$1 == "VmRSS:" { print $2 }' /proc/"$1"/status 2>/dev/null || echo -; }
proc_fds() { if [[ -d /proc/$1/fd ]]; then find /proc/"$1"/fd -mindepth 1 -maxdepth 1 2>/dev/null | wc -l; else echo -; fi; }
# Alive: the process exists and is not a zombie.
proc_alive() { [[ -r /proc/$1/stat ]] && [[ $(sed 's/.*) //' /proc/"$1"/stat | cut -d' ' -f1) != Z ]]; }

# Bytes and messages on the queue (the namespace has only the daemon's).
queue_use() { awk 'NR > 1 { b += $4; m += $5 } END { print b + 0 "\t" m + 0 }' /proc/sysvipc/msg; }

sample_daemon() {
    stamp
    printf 'sample\t%s\t%s\t%s\t%s\n' "$T" "$(proc_rss "$daemon_pid")" "$(proc_fds "$daemon_pid")" "$(queue_use)" \
        >>"$logs/samples.log"
}

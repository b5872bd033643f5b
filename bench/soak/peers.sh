# Sourced by bench/soak/run: the example layout and the processes of the soak (snmpd, snmptrapd,
# the daemon), each started and stopped by its own process id, and the example agent that the
# daemon starts and starts again.

# The example layout as scripts/demo makes it: mailcfg two levels above the start directory, host
# files below $R, the registry root moved into $R.
soak_layout() {
    mkdir -p "$start" "$R/etc/netmgt" "$R/tmp" "$R/registry" "$R/snmp" "$R/empty" "$logs"
    : >"$R/daemon.log"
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
# start logs to a file of its own. Over AgentX snmpd runs as a stock Debian host runs it (master
# agentx, its SMUX module off), with its socket in the soak's root.
start_snmpd() {
    snmpd_starts=$((snmpd_starts + 1))
    if [[ $transport == agentx ]]; then
        snmpd -f -C -c examples/snmpd-agentx.conf -I -smux -x "$agentx_socket" -Lf "$R/snmpd.$snmpd_starts.log" -m NONE &
    else
        snmpd -f -C -c examples/snmpd.conf -Lf "$R/snmpd.$snmpd_starts.log" -m NONE &
    fi
    snmpd_pid=$!
    disown
}

# snmpd answers, and its master socket is there for the daemon.
snmpd_ready() { snmpd_answers && { [[ $transport == smux ]] || [[ -S $agentx_socket ]]; }; }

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

# The daemon runs under a shell that notes each of its ends with its exit status, as a service
# manager would see it; all its starts append to one log, where its agents' lines go too.
start_daemon() {
    daemon_starts=$((daemon_starts + 1))
    rm -f "$R/daemon.pid"
    (
        cd "$start" || exit 1
        "$build/core/quorvelsmuxd" >>"$R/daemon.log" 2>&1 &
        pid=$!
        echo "$pid" >"$R/daemon.pid"
        wait "$pid" && status=0 || status=$?
        printf 'exit\t%s\t%s\t%s\n' "${EPOCHREALTIME/./}" "$pid" "$status" >>"$logs/daemon-exits.log"
    ) &
    disown
    local _
    for _ in $(seq 100); do
        [[ -s $R/daemon.pid ]] && break
        sleep 0.05
    done
    daemon_pid=$(<"$R/daemon.pid")
}

# Whether a process runs the example agent (a child of the daemon between its fork and its exec
# still runs the daemon's program).
is_agent() {
    local cmdline
    cmdline=$(tr '\0' ' ' 2>/dev/null <"/proc/$1/cmdline") || return 1
    [[ $cmdline == *quorvelsmux-agent* ]]
}

# The daemon's child running the example agent, in $agent_pid (empty when none runs: the daemon
# starts a killed agent again only after its back-off).
find_agent() {
    local pid task
    local -a children
    agent_pid=
    for task in /proc/"$daemon_pid"/task/*; do
        children=()
        read -ra children 2>/dev/null <"$task/children"  # the list ends without a newline
        for pid in "${children[@]}"; do
            if is_agent "$pid" && proc_alive "$pid"; then
                agent_pid=$pid
                return 0
            fi
        done
    done
    return 1
}

# Runs in the background for the whole soak: notes each agent process that the daemon starts, with
# the time it was forked (from /proc, so a start during a long fault is timed right), one line per
# generation in agents.log and an agent-start line in the fault log.
watch_agent_starts() {
    set +e
    local -A known=()
    local clk gen=0 dpid pid task up start
    local -a children
    clk=$(getconf CLK_TCK)
    while [[ ! -e $R/watch.stop ]]; do
        read -r dpid 2>/dev/null <"$R/daemon.pid"
        for task in /proc/"$dpid"/task/*; do
            children=()
            read -ra children 2>/dev/null <"$task/children"
            for pid in "${children[@]}"; do
                [[ -n ${known[$pid]:-} ]] && continue
                is_agent "$pid" || continue
                known[$pid]=1
                read -r up _ </proc/uptime
                stamp
                start=$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null |
                    awk -v now="$T" -v up="$up" -v clk="$clk" '{ printf "%.0f", now - (up - $20 / clk) * 1e6 }')
                [[ -n $start ]] || start=$T
                printf 'agent\t%s\t%s\t%s\n' "$gen" "$pid" "$start" >>"$logs/agents.log"
                fault_log agent-start "$start" "$start" "generation $gen (pid $pid) started by the daemon"
                gen=$((gen + 1))
            done
        done
        sleep 0.2
    done
}

# The lines of one agent process in the daemon's log: those after the end of the agent before it
# (SMUX3043) up to its own end.
agent_segment() {
    awk -v pid="$1" 'index($0, "(SMUX3043)") { if (index($0, "(pid " pid ")")) exit; n = 0; next }
                     index($0, "quorvelsmux-agent: ") { line[++n] = $0 }
                     END { for (i = 1; i <= n; i++) print line[i] }' "$R/daemon.log"
}

# VmRSS in kB and the number of open descriptors of a process, or "-" when it is gone.
proc_rss() { awk '$1 == "VmRSS:" { print $2 }' /proc/"$1"/status 2>/dev/null || echo -; }
proc_fds() { if [[ -d /proc/$1/fd ]]; then find /proc/"$1"/fd -mindepth 1 -maxdepth 1 2>/dev/null | wc -l; else echo -; fi; }
# Alive: the process exists and is not a zombie.
proc_alive() { [[ -r /proc/$1/stat ]] && [[ $(sed 's/.*) //' /proc/"$1"/stat 2>/dev/null | cut -d' ' -f1) =~ ^[^Z] ]]; }

# Bytes and messages on the queue (the namespace has only the daemon's).
queue_use() { awk 'NR > 1 { b += $4; m += $5 } END { print b + 0 "\t" m + 0 }' /proc/sysvipc/msg; }

sample_daemon() {
    stamp
    printf 'sample\t%s\t%s\t%s\t%s\n' "$T" "$(proc_rss "$daemon_pid")" "$(proc_fds "$daemon_pid")" "$(queue_use)" \
        >>"$logs/samples.log"
}

# Sourced by bench/soak/run: the client loops. Each runs until the deadline $end_us, one request at
# a time, and writes one tab-separated line per request with its outcome into a log of its own.

storage=.1.3.6.1.4.1.619.11
# -r 0: a retried set would be a second set. -t above the daemon's 10-second wait for an agent's
# reply, so a set that the daemon gives up on is answered (badValue), and only a held daemon times out.
client_opts=(-v2c -m '' -On -r 0 -t 15 127.0.0.1)
client_v1_opts=(-v1 -m '' -On -r 0 -t 15 127.0.0.1)

# Writable objects, each set by one client only, so that a client knows the value its object must
# hold after its own acknowledged set. Fields: client, name, OID below the storage MIB, record,
# item position, kind, and for integers the range the agent accepts.
SET_OBJECTS=(
    "a zlmSsTempThreshold.0 6.5.0 storsys/system 4 int 20 70"
    "a zlmSsContact.0 6.2.0 storsys/system 1 string"
    "a zlmSsPolicyId.0 6.8.0 storsys/system 7 oid"
    "a zlmSsAssetTag.0 6.7.0 storsys/system 6 raw"
    "b zlmDaTrapLevel.0 3.2.0 array/global 1 int 0 3"
    "b zlmDaCtlrAlias.1 3.3.1.6.1 array/ctlr.1 5 string"
    "b zlmDaLogDrvRebuildPrio.1.1 3.4.1.3.1.1 array/logdrv.1.1 2 int 1 5"
    "b zlmDaLogDrvLabel.1.1 3.4.1.4.1.1 array/logdrv.1.1 3 string"
    "c zlmScsiDevState.1.4 4.2.1.5.1.4 scsi/dev.1.4 4 int 1 2"
    "c zlmSbBusTermination.1 5.2.1.6.1 bus/sb.1 5 int 1 3"
    "c zlmFaPortAlias.1 7.3.1.5.1 fibre/port.1 4 string"
    "k zlmDaLogDrvRebuildPrio.2.1 3.4.1.3.2.1 array/logdrv.2.1 2 int 1 5"
)

# The kind of answer in the output of a Net-SNMP tool, in $KIND: ok, timeout, the error status
# of an error reply (badValue, notWritable, ...), an exception value, or failed. The tools print
# SNMPv1 statuses as "(badValue) ..." and SNMPv2 ones as "notWritable (...)".
classify() {
    local status=$1 out=$2
    if [[ $out == *"Timeout: No Response"* ]]; then
        KIND=timeout
    elif [[ $out =~ Reason:\ \(?([A-Za-z]+) ]]; then
        KIND=${BASH_REMATCH[1]}
    elif [[ $out == *"No Such Object"* ]]; then
        KIND=noSuchObject
    elif [[ $out == *"No Such Instance"* ]]; then
        KIND=noSuchInstance
    elif [[ $out == *"No more variables left"* || $out == *"End of MIB"* ]]; then
        KIND=endOfMibView
    elif ((status != 0)); then
        KIND=failed
        # Kept for the report: what the tool said when it fits none of the kinds above.
        printf 'failure\t%s\t%s\n' "$T" "${out%%$'\n'*}" >>"$logs/failures.log"
    else
        KIND=ok
    fi
}

# A value as snmpget -Oqv prints it, as the set log and the record printer write it: without the
# quotes of a text, the blank after hex bytes, the dot before an object identifier.
normalize() {
    local v=$1
    v=${v#\"}
    v=${v%\"}
    v=${v% }
    NORM=${v#.}
}

# The next value for object $1 in $SET_TYPE and $SET_VALUE, with the normalized form that must be
# read back in $SET_EXPECT (empty for a value the agent refuses). $2 is the set's number for this
# object, $3 whether the agent must refuse it.
next_value() {
    local -a o
    read -ra o <<<"$1"
    local n=$2 refuse=$3 kind=${o[5]}
    SET_EXPECT=
    case $kind:$refuse in
    int:0)
        SET_TYPE=i SET_VALUE=$((o[6] + n % (o[7] - o[6] + 1))) SET_EXPECT=$SET_VALUE ;;
    int:1)
        SET_TYPE=i
        if ((n % 2)); then SET_VALUE=$((o[6] - 1)); else SET_VALUE=$((o[7] + 1)); fi ;;
    string:0)
        SET_TYPE=s SET_VALUE="soak ${o[0]} $n" SET_EXPECT=$SET_VALUE ;;
    string:1)
        # The refused test value, a control character, and an INTEGER for a text item.
        case $((n % 3)) in
        0) SET_TYPE=s SET_VALUE=refused ;;
        1) SET_TYPE=s SET_VALUE=$'soak\ttab' ;;
        2) SET_TYPE=i SET_VALUE=7 ;;
        esac ;;
    oid:0)
        SET_TYPE=o SET_VALUE=.1.3.6.1.4.1.619.11.9.$((n + 2)) SET_EXPECT=${SET_VALUE#.} ;;
    oid:1)
        SET_TYPE=s SET_VALUE=sysName.0 ;;
    raw:*)
        # Any bytes within the capacity are accepted; the NUL keeps snmpget printing them as hex.
        SET_TYPE=x SET_VALUE=$(printf '534B00%02X' $((n % 256)))
        SET_EXPECT=$(printf '53 4B 00 %02X' $((n % 256))) ;;
    esac
}

# One set and, when it is acknowledged, a get of the same object at once: over SMUX the daemon
# handles the master's commit (and waits for the agent's phase 2) before it reads the next request,
# so the get must show the value. Appends the set's line to log $1 for client $2.
set_once() {
    local log=$1 name=$2 object=$3 number=$4 refuse=$5
    local -a o
    read -ra o <<<"$object"
    next_value "$object" "$number" "$refuse"
    # What a read-back and the record must show: a refused value that is acknowledged anyway is
    # compared as it was sent.
    local oid=$storage.${o[2]} out status t0 t1 t2 outcome readback=- want=${SET_EXPECT:-$SET_VALUE}
    stamp
    t0=$T
    out=$(snmpset -c private "${client_opts[@]}" "$oid" "$SET_TYPE" "$SET_VALUE" 2>&1) && status=0 || status=$?
    stamp
    t1=$T t2=$T
    classify "$status" "$out"
    outcome=$KIND
    if [[ $outcome == ok ]]; then
        out=$(snmpget -c public -Oqv "${client_opts[@]}" "$oid" 2>&1) && status=0 || status=$?
        stamp
        t2=$T
        classify "$status" "$out"
        if [[ $KIND != ok ]]; then
            readback=$KIND
        else
            normalize "$out"
            if [[ $NORM == "$want" ]]; then readback=same; else readback="other:$NORM"; fi
        fi
        # Over AgentX the daemon answers a get while the commit is still with the agent, so a
        # read-back may show the value before: it is read once more a second later, and counts as
        # late when that shows the value set.
        if [[ $readback == other:* && $transport == agentx ]]; then
            sleep 1
            out=$(snmpget -c public -Oqv "${client_opts[@]}" "$oid" 2>&1) && status=0 || status=$?
            stamp
            t2=$T
            classify "$status" "$out"
            normalize "$out"
            [[ $KIND == ok && $NORM == "$want" ]] && readback="late:${readback#other:}"
        fi
    fi
    local expect=accept
    ((refuse)) && expect=refuse
    printf 'set\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$t0" "$t1" "$name" "${o[1]}" "${o[3]}" "${o[4]}" \
        "${SET_VALUE//$'\t'/\\t}" "$expect" "$outcome" "$readback" "$t2" "${want//$'\t'/\\t}" >>"$log"
}

# A set client: round the objects it owns; every fourth set carries a value the agent refuses
# (objects that accept any value get an accepted one instead).
set_client() {
    set +e  # a loop that stops at a failed command would end its share of the load unseen
    local name=$1 log=$logs/set-$1.log i=0 refuse
    local -a mine=()
    local object
    for object in "${SET_OBJECTS[@]}"; do
        [[ ${object%% *} == "$name" ]] && mine+=("$object")
    done
    # Accepted and refused values are counted apart, so that two accepted sets in a row never
    # carry the same value and a lost one shows in the read-back.
    local -A count=()
    local key
    while stamp && ((T < end_us)); do
        object=${mine[i % ${#mine[@]}]}
        refuse=$(((i / ${#mine[@]}) % 4 == 3))
        [[ $object == *" raw"* ]] && refuse=0
        key=$refuse$object
        set_once "$log" "$name" "$object" "${count[$key]:-0}" "$refuse"
        count[$key]=$((${count[$key]:-0} + 1))
        i=$((i + 1))
        sleep "$pause"
    done
}

# Compares a walk's lines with the walk made before the load: rows returned, rows of objects that
# nobody sets that are missing or changed, rows that were not there at all, and rows of the five
# groups that the daemon registers (none of them: snmpd had no session with it).
walk_check() {
    awk -F' = ' 'FILENAME == ARGV[1] { stable[$1] = 1; next }
                 FILENAME == ARGV[2] { base[$1] = $0; next }
                 $1 ~ /^\./ && NF >= 2 && $2 !~ /^No (Such|more)/ {
                     rows++; seen[$1] = 1
                     if ($1 ~ /^\.1\.3\.6\.1\.4\.1\.619\.11\.[3-7]\./) daemon_rows++
                     if (!($1 in base)) unexpected++
                     else if (($1 in stable) && base[$1] != $0) changed++
                 }
                 END { for (o in stable) if (!(o in seen)) missing++
                       printf "%d\t%d\t%d\t%d\t%d\n", rows, missing, changed, unexpected, daemon_rows }' \
        "$logs/base.stable" "$logs/base.walk" -
}

# One walk of the storage MIB with tool $3 (v1, v2c or bulk); its line goes to log $1.
walk_once() {
    local log=$1 name=$2 tool=$3 out status t0 check
    local -a cmd
    case $tool in
    v1) cmd=(snmpwalk -c public "${client_v1_opts[@]}") ;;
    v2c) cmd=(snmpwalk -c public "${client_opts[@]}") ;;
    bulk) cmd=(snmpbulkwalk -Cr10 -c public "${client_opts[@]}") ;;
    esac
    stamp
    t0=$T
    out=$("${cmd[@]}" "$storage" 2>&1) && status=0 || status=$?
    stamp
    classify "$status" "$out"
    # A walk that ends on the subtree's end may print an exception for the name after it; what
    # counts is whether the rows are all there.
    [[ $KIND == noSuchObject || $KIND == endOfMibView ]] && KIND=ok
    check=$(walk_check <<<"$out")
    printf 'walk\t%s\t%s\t%s\t%s\t%s\t%s\n' "$t0" "$T" "$name" "$tool" "$KIND" "$check" >>"$log"
}

walk_client() {
    set +e  # a loop that stops at a failed command would end its share of the load unseen
    local name=$1 log=$logs/walk-$1.log i=0
    local -a tools
    read -ra tools <<<"$2"
    while stamp && ((T < end_us)); do
        walk_once "$log" "$name" "${tools[i % ${#tools[@]}]}"
        i=$((i + 1))
        sleep "$pause"
    done
}

# Gets of three objects that nobody sets, each compared with the walk made before the load.
get_client() {
    set +e  # a loop that stops at a failed command would end its share of the load unseen
    local log=$logs/get.log out status t0 k oid want
    local -a stable oids
    mapfile -t stable <"$logs/base.stable"
    local -A base=()
    while IFS= read -r line; do base[${line%% = *}]=$line; done <"$logs/base.walk"
    while stamp && ((T < end_us)); do
        oids=()
        for k in 1 2 3; do oids+=("${stable[RANDOM % ${#stable[@]}]}"); done
        t0=$T
        out=$(snmpget -c public "${client_opts[@]}" "${oids[@]}" 2>&1) && status=0 || status=$?
        stamp
        classify "$status" "$out"
        if [[ $KIND == ok ]]; then
            want=
            for oid in "${oids[@]}"; do want+=${base[$oid]}$'\n'; done
            [[ $out$'\n' == "$want" ]] || KIND=wrong-value
        fi
        printf 'get\t%s\t%s\tget\t%s\t%s\n' "$t0" "$T" "${oids[*]}" "$KIND" >>"$log"
        sleep "$pause"
    done
}

# Trap requests with the control tool, each with a trap number of its own so that snmptrapd's log
# tells which arrived. The tool never waits for room: a full queue refuses the request.
trap_client() {
    set +e  # a loop that stops at a failed command would end its share of the load unseen
    local log=$logs/trap.log n=0 number out status t0 outcome
    while stamp && ((T < end_us)); do
        number=$((TRAP_BASE + n))
        t0=$T
        out=$(quorvelsmuxctl trap -t "soak trap $number" "$number" storsys/system 0 4 2>&1) && status=0 || status=$?
        stamp
        if ((status == 0)); then
            outcome=queued
        elif [[ $out == *"queue is full"* ]]; then
            outcome=not-sent:queue-full
        else
            outcome=not-sent:failed
        fi
        printf 'trap\t%s\t%s\tctl\t%s\t%s\n' "$t0" "$T" "$number" "$outcome" >>"$log"
        n=$((n + 1))
        sleep "$trap_every"
    done
}

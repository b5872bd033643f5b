# The soak's report: reads every log line of the run (tab-separated, the first field names the
# kind) and prints what a user would ask, ending in explicit verdict lines.
# Variables: start_us, load_end_us, stop_us (when the daemon was sent its stop, empty when it had
# ended), snmpd_down, agent_trap, alive, answering, snmpd_answering, longest_gap, stop_result.
BEGIN {
    FS = "\t"
    STALL_US = 5000000  # a request through the daemon that took this long was held up
}

function secs(us) { return sprintf("%.1f", (us - start_us) / 1e6) }
function add(map, key) { map[key]++ }
# "ok 12, timeout 3" for the counts of one map, ok first.
function listing(map,    k, s) {
    s = ("ok" in map) ? "ok " map["ok"] : ""
    for (k in map) if (k != "ok") s = s (s == "" ? "" : ", ") k " " map[k]
    return s == "" ? "none" : s
}
function answered(kind) { return kind != "timeout" && kind != "failed" }
# The error statuses of a refused value: SNMPv1's over SMUX, SNMPv2's over AgentX.
function refusal(kind) { return kind ~ /^(badValue|wrongValue|wrongType|wrongLength|inconsistentValue)$/ }
# Counts one request through the daemon; `good` when its answer is the one a user expects.
function request(kind, good) { requests++; if (answered(kind)) answers++; if (good) expected++ }
# Whether an agent was killed or started between two times.
function agent_changed(from, to,    k) {
    for (k = 1; k <= nchange; k++) if (change[k] >= from && change[k] <= to) return 1
    return 0
}
function timeline(us, text) { ntl++; tl_t[ntl] = us; tl_text[ntl] = text }
function held(t0, t1, what) { if (t1 - t0 >= STALL_US) { nheld++; h0[nheld] = t0; h1[nheld] = t1; hwhat[nheld] = what } }

$1 == "fault" {
    faults_of[$4]++
    timeline($2, sprintf("%-14s %s", $4, $5))
    if ($4 == "agent-kill" || $4 == "agent-gone") change[++nchange] = $3
    if ($4 == "agent-start") { change[++nchange] = $2; spawn[++nspawn] = $2 }
    next
}
$1 == "kill" { kills_made++; killed_pid[$3] = 1; next }
$1 == "agent" { started_pid[$3] = 1; next }
$1 == "stop" { nstop++; stop_at[nstop] = $2 / 1e6; stops_of[$3]++; next }
$1 == "exit" {
    if (stop_us == "" || $2 < stop_us) {
        exits_during++
        timeline($2, sprintf("%-14s pid %s ended with exit status %s", "DAEMON ENDED", $3, $4))
    }
    next
}
$1 == "event" {
    ev = $3
    events[ev]++
    if (ev == "SMUX3043") {
        nended++; ended_text[nended] = $4
        p = $4; sub(/.*\(pid /, "", p); sub(/\).*/, "", p); ended_pid[nended] = p
        d = $4; sub(/.*starting it again in /, "", d); sub(/ s$/, "", d); ended_delay[nended] = d
    }
    if (ev == "SMUX4046") { n = $4; sub(/.*after /, "", n); sub(/ s without.*/, "", n); back_after = back_after (back_after == "" ? "" : ", ") n " s" }
    if (ev == "SMUX4047") { n = $4; sub(/ .*/, "", n); traps_dropped += n }
    # An agent's end is in the timeline already, as the soak saw it.
    if (ev != "SMUX3043") timeline($2 * 1e6, sprintf("%-14s %s (whole second)", ev, $4))
    next
}
$1 == "interrupt" { nint++; it[nint] = $2; irec[nint] = $3; ipos[nint] = $4; next }
$1 == "start" { initial[$2 SUBSEP $3] = $5; next }
$1 == "end" { final[$2 SUBSEP $3] = $5; next }
$1 == "set" {
    n = ++nset
    st0[n] = $2; st1[n] = $3; sobj[n] = $5; srec[n] = $6; spos[n] = $7; sval[n] = $8
    sexp[n] = $9; sout[n] = $10; srb[n] = $11; st2[n] = $12; swant[n] = $13
    if ($9 == "accept") add(set_accept, $10); else add(set_refuse, $10)
    objects[$5] = $6 SUBSEP $7
    request($10, $9 == "accept" ? $10 == "ok" : refusal($10))
    held($2, $3, "set " $10)
    if ($11 != "-") {
        rb = $11 ~ /^other:/ ? "other-value" : ($11 ~ /^late:/ ? "late-value" : ($11 == "same" ? "ok" : $11))
        add(readbacks, rb)
        request(rb, rb == "ok")
        held($3, $12, "read-back " rb)
    }
    next
}
$1 == "get" { add(gets, $6); request($6, $6 == "ok"); held($2, $3, "get " $6); next }
$1 == "walk" {
    # kind, rows, missing, changed, unexpected, rows of the daemon's groups
    kind = $6
    if (kind == "ok" && ($9 > 0 || $10 > 0)) kind = "wrong-rows"
    else if (kind == "ok" && $11 == 0) kind = "no-daemon-rows"
    else if (kind == "ok" && $8 > 0) kind = "short"
    else if (kind == "ok") kind = "complete"
    add(walks, sprintf("%-6s %s", $5, kind)); walk_total++
    if (kind == "short" || kind == "wrong-rows") walks_bad++
    if (kind == "no-daemon-rows") walks_empty++
    request($6, kind == "complete")
    held($2, $3, "walk " kind)
    if ($4 == "rename") add(rename_walks, kind)
    next
}
$1 == "trap" {
    if ($6 == "queued") { ctl_made++; ctl_number[$5] = 1; ctl_t0[$5] = $2 } else add(ctl_refused, $6)
    next
}
$1 == "seen" {
    if ($3 > last_trap) last_trap = $3
    if ($2 in ctl_number) { if (!($2 in ctl_seen)) { latency[++nlatency] = $3 - ctl_t0[$2] / 1e6; ctl_seen_at[$2] = $3 }; ctl_seen[$2] = 1 }
    else if ($2 == agent_trap) agent_seen++
    else other_seen++
    next
}
$1 == "coldstart" { sessions++; timeline($2 * 1e6, "session        the daemon opened a session (its coldStart trap, whole second)"); next }
$1 == "agentgen" { generations++; gen_status[$2] = $3; gen_after[$2] = $4; gen_pid[$2] = $5; gen_count[$3]++; next }
$1 == "daemon" { daemon_count[$2] = $3; next }
$1 == "failure" { failures[$3]++; next }
$1 == "agenttrap" { agent_made = $2; agent_failed = $3; next }
$1 == "sample" {
    if (rss_start == "") { rss_start = $3; fds_start = $4 }
    if ($3 != "-") { rss_end = $3; if ($3 + 0 > rss_max) rss_max = $3 + 0 }
    if ($4 != "-") { fds_end = $4; if ($4 + 0 > fds_max) fds_max = $4 + 0 }
    if ($5 + 0 > queue_bytes_max) queue_bytes_max = $5 + 0
    if ($6 + 0 > queue_messages_max) queue_messages_max = $6 + 0
    nsample++
    next
}

# Insertion sorts: the lists are a few hundred entries at most.
function sort_numbers(v, n,    i, j, x) {
    for (i = 2; i <= n; i++) { x = v[i]; for (j = i - 1; j >= 1 && v[j] > x; j--) v[j + 1] = v[j]; v[j + 1] = x }
}
function sort_timeline(    i, j, t, x) {
    for (i = 2; i <= ntl; i++) {
        t = tl_t[i]; x = tl_text[i]
        for (j = i - 1; j >= 1 && tl_t[j] > t; j--) { tl_t[j + 1] = tl_t[j]; tl_text[j + 1] = tl_text[j] }
        tl_t[j + 1] = t; tl_text[j + 1] = x
    }
}
function quantile(v, n, q) { sort_numbers(v, n); return n ? v[int((n - 1) * q) + 1] : 0 }

# Requests held up overlap when one waits for the daemon: each stretch becomes one timeline entry.
function add_held_stretches(    i, j, t, a, b, w, c, from, to, what, count) {
    for (i = 2; i <= nheld; i++) {
        t = h0[i]; a = h1[i]; w = hwhat[i]
        for (j = i - 1; j >= 1 && h0[j] > t; j--) { h0[j + 1] = h0[j]; h1[j + 1] = h1[j]; hwhat[j + 1] = hwhat[j] }
        h0[j + 1] = t; h1[j + 1] = a; hwhat[j + 1] = w
    }
    for (i = 1; i <= nheld; i = j) {
        from = h0[i]; to = h1[i]; split("", what); count = 0
        for (j = i; j <= nheld && h0[j] <= to; j++) { if (h1[j] > to) to = h1[j]; what[hwhat[j]]++; count++ }
        c = ""
        for (b in what) c = c (c == "" ? "" : ", ") b " " what[b]
        timeline(from, sprintf("held          %d requests took %.1f s and more, until %s s: %s", count, STALL_US / 1e6, secs(to), c))
    }
}

function report_timeline(    k) {
    add_held_stretches()
    timeline(load_end_us, "load over")
    sort_timeline()
    print "== Timeline (seconds from the start of the load)"
    for (k = 1; k <= ntl; k++) printf "%7s s  %s\n", secs(tl_t[k]), tl_text[k]
    print ""
}

# The acknowledged set interrupted by each kill between its phases: the latest set of the record
# item that the killed agent had accepted, begun before the kill. It counts only when it was
# acknowledged; otherwise the client saw the failure.
function find_interrupted(    k, n, best) {
    for (k = 1; k <= nint; k++) {
        best = 0
        for (n = 1; n <= nset; n++)
            if (srec[n] == irec[k] && spos[n] == ipos[k] && st0[n] <= it[k] && (best == 0 || st0[n] > st0[best]))
                best = n
        if (best && sout[best] == "ok") interrupted[best] = 1
    }
}

function report_sets(    n, rb) {
    find_interrupted()
    for (n = 1; n <= nset; n++) {
        if (sout[n] != "ok") continue
        acked++
        if (sexp[n] == "refuse") refused_acked++
        rb = srb[n] == "same" ? "same" : (srb[n] ~ /^other:/ ? "other" : (srb[n] ~ /^late:/ ? "late" : "unread"))
        if (n in interrupted) { int_total++; if (rb == "same") int_kept++; else if (rb == "late") int_late++; else if (rb == "other") int_other++; continue }
        if (agent_changed(st0[n], st2[n])) { window_total++; window[rb]++; continue }
        if (rb == "same") kept++
        else if (rb == "late") { late++; if (late <= 5) late_list = late_list sprintf("\n    %s s %s = %s read back at once as %s", secs(st0[n]), sobj[n], swant[n], substr(srb[n], 6)) }
        else if (rb == "other") { lost++; if (lost <= 5) lost_list = lost_list sprintf("\n    %s s %s = %s read back as %s", secs(st0[n]), sobj[n], swant[n], substr(srb[n], 7)) }
    }
    print "== Sets (each object is set by one client only; an acknowledged set is read back at once)"
    print "values the agent accepts:  " listing(set_accept)
    print "values the agent refuses:  " listing(set_refuse)
    print "read-backs:                " listing(readbacks)
    printf "acknowledged: %d; read back with their value: %d; with another value: %d%s\n", acked, kept, lost, lost_list
    if (late) printf "  read back with the value before at once, with their value a second later: %d%s\n", late, late_list
    printf "  not read back (the read-back failed): %d\n", acked - kept - late - lost - int_total - window_total
    printf "  agent killed or started during the set or its read-back: %d (read back with their value: %d, a second later: %d, another: %d, not read: %d)\n",
        window_total, window["same"], window["late"], window["other"], window["unread"]
    printf "  interrupted between their phases (agent killed after phase 1): %d (read back with their value all the same: %d, a second later: %d, another: %d, not read: %d)\n",
        int_total, int_kept, int_late, int_other, int_total - int_kept - int_late - int_other
    print ""
}

# The record must hold the value of the object's last acknowledged set, unless an agent was
# started after it (the example agent writes its records anew when it starts).
function report_records(    o, n, last, key, want, verdict, k, restarted, after) {
    print "== Records at the end (read with the registry reader) against each object's last acknowledged set"
    for (o in objects) {
        last = 0
        for (n = 1; n <= nset; n++) if (sobj[n] == o && sout[n] == "ok" && (last == 0 || st1[n] > st1[last])) last = n
        key = objects[o]
        restarted = 0
        for (k = 1; k <= nspawn; k++) if (last && spawn[k] > st2[last]) restarted = 1
        if (last == 0) { want = initial[key]; verdict = final[key] == want ? "kept (no acknowledged set)" : "CHANGED without an acknowledged set" }
        else if (last in interrupted) {
            # The commit owed to the killed agent goes to the next agent process, which writes its
            # records anew first; a start after that one resets the record again.
            after = 0
            for (k = 1; k <= nspawn; k++) if (spawn[k] > st0[last]) after++
            if (after == 0) { want = swant[last]; verdict = "interrupted; no agent process since" }
            else if (after == 1) { want = swant[last]; verdict = final[key] == want ? "interrupted, then committed by the next agent process" : "MISSING" }
            else { want = initial[key]; verdict = final[key] == want ? "interrupted, committed, then reset by a later agent start" : "MISSING" }
        }
        else if (restarted) { want = initial[key]; verdict = final[key] == want ? "reset by an agent start after it" : "MISSING" }
        else if (agent_changed(st0[last], st2[last])) { want = swant[last]; verdict = (final[key] == want || final[key] == initial[key]) ? "kept or reset (agent started during the set)" : "MISSING" }
        else { want = swant[last]; verdict = final[key] == want ? "kept" : "MISSING" }
        if (verdict == "MISSING" || verdict ~ /^CHANGED/) records_missing++
        printf "  %-27s %9s  want %-26s record %-26s %s\n", o, last ? secs(st0[last]) " s" : "-", "\"" want "\"", "\"" final[key] "\"", verdict
    }
    print ""
}

function report_reads(    k) {
    print "== Gets and walks"
    print "gets of objects nobody sets (compared with the walk before the load): " listing(gets)
    printf "walks of the storage MIB: %d (complete: every row of the walk before the load, unchanged)\n", walk_total
    for (k in walks) printf "  %-24s %d\n", k, walks[k]
    print "walks while records were renamed over: " listing(rename_walks)
    print ""
}

# Whether a stop of snmpd came between the arrival of the control tool's traps before and after
# trap number n: the daemon sends its traps in the order they were asked for, so a trap missing
# between two that arrived on either side of a stop was handed to the snmpd that stopped (a trap
# asked for while the daemon knew of no session is kept and sent to the next one). Arrival times
# have whole seconds.
function across_stop(n,    k, before, after, b, a) {
    before = -1; after = -1
    for (k in ctl_seen) {
        k += 0
        if (k < n && (before < 0 || k > before)) before = k
        if (k > n && (after < 0 || k < after)) after = k
    }
    b = before < 0 ? 0 : ctl_seen_at[before]
    a = after < 0 ? 1e12 : ctl_seen_at[after]
    for (k = 1; k <= nstop; k++) if (b <= stop_at[k] + 1 && a >= stop_at[k]) return 1
    return 0
}

function report_traps(    k, list, other_list) {
    for (k in ctl_number) {
        if (k in ctl_seen) continue
        missing++
        if (across_stop(k + 0)) { missing_stop++; if (missing_stop <= 10) list = list " " k }
        else { missing_other++; if (missing_other <= 10) other_list = other_list " " k }
    }
    print "== Traps"
    printf "control tool: %d requests on the queue, %d reached snmptrapd; not sent: %s\n", ctl_made, ctl_made - missing, listing(ctl_refused)
    if (missing_stop) printf "  missing, in flight across an snmpd stop (first 10):%s\n", list
    if (missing_other) printf "  missing, with no snmpd stop between the traps around them (first 10):%s\n", other_list
    if (nlatency) printf "  from request to snmptrapd (whole seconds): median %d s, max %d s\n", quantile(latency, nlatency, 0.5), quantile(latency, nlatency, 1)
    if (last_trap) printf "  the last trap reached snmptrapd %d s after the load ended\n", last_trap - load_end_us / 1e6
    printf "agents: %d trap requests sent (%d could not be sent), %d traps %d reached snmptrapd\n", agent_made, agent_failed, agent_seen, agent_trap
    printf "traps asked for without a session and dropped beyond the daemon's backlog (SMUX4047): %d\n", traps_dropped
    printf "traps the wire refused (SMUX4022 lines): %d\n", events["SMUX4022"]
    if (other_seen) printf "enterprise-specific traps of the daemon that nobody asked for: %d\n", other_seen
    ctl_missing = missing
    print ""
}

function report_daemon(    k, g, by_kill, by_other, other_list, delays) {
    for (k = 1; k <= nended; k++) {
        if (ended_pid[k] in killed_pid) by_kill++
        else { by_other++; other_list = other_list "\n    " ended_text[k] }
        delays = delays (delays == "" ? "" : ", ") ended_delay[k]
    }
    ended_by_kill = by_kill; ended_by_other = by_other
    print "== Daemon, session, agents, queue"
    printf "daemon ends during the load: %d\n", exits_during
    printf "sessions the daemon opened (its coldStart traps): %d; snmpd started %d times, stopped %d times (%d restarts, %d outages of %s s)\n",
        sessions, daemon_count["snmpd-starts"], nstop, stops_of["restart"], stops_of["down"], snmpd_down
    printf "sessions lost (SMUX4030, SMUX4043 lines): %d; first failed connects of an outage (SMUX4005, SMUX4040): %d\n",
        events["SMUX4030"] + events["SMUX4043"], events["SMUX4005"] + events["SMUX4040"]
    printf "outages ended (SMUX4046 lines): %d%s\n", events["SMUX4046"], back_after == "" ? "" : "; without a session for " back_after
    printf "agent kills: %d made, %d skipped (no agent process: the daemon's back-off was still running)\n", kills_made, faults_of["agent-kill-skipped"]
    printf "agent ends the daemon logged (SMUX3043): %d; of killed agents: %d; of others: %d%s\n", nended, by_kill, by_other, other_list
    if (delays != "") printf "  the daemon's announced waits before each start again, in order: %s s\n", delays
    printf "agent processes the daemon started: %d (1 from mailcfg, %d again); connect answered: %d, gave up waiting for the answer: %d, still waiting at the end: %d\n",
        generations, (generations > 0 ? generations - 1 : 0), gen_count["connected"], gen_count["gave-up"], gen_count["waiting"]
    for (g = 0; g < generations; g++) if (g in gen_status) printf "  generation %d (pid %s): %s%s\n", g, gen_pid[g], gen_status[g], gen_after[g] == "-" ? "" : " after " gen_after[g] " s"
    printf "queue, sampled every few seconds (%d samples): at most %d bytes in %d messages\n", nsample, queue_bytes_max, queue_messages_max
    for (k in failures) printf "tool failures outside the kinds above: %d x %s\n", failures[k], k
    print ""
}

END {
    report_timeline()
    report_sets()
    report_records()
    report_reads()
    report_traps()
    report_daemon()
    lost_sessions = sessions - daemon_count["snmpd-starts"]
    agentx = daemon_count["transport"] == "agentx"
    print "== Verdict (" (agentx ? "AgentX" : "SMUX") ")"
    printf "load: %s s; faults: %d agent kills (%d skipped), %d snmpd restarts, %d snmpd outages of %s s, %d queue fills, %d record renames during walks\n",
        secs(load_end_us), faults_of["agent-kill"], faults_of["agent-kill-skipped"], faults_of["snmpd-restart"], faults_of["snmpd-down"], snmpd_down,
        faults_of["queue-fill"], faults_of["record-rename"]
    printf "daemon ends during the load: %d\n", exits_during
    printf "requests through the daemon answered: %d of %d; with the expected answer: %d\n", answers, requests, expected
    printf "acknowledged sets lost: %d\n", lost
    if (agentx) printf "acknowledged sets read back with the value before at once, with theirs a second later: %d\n", late
    printf "acknowledged sets interrupted between their phases: %d (read back with their value: %d, a second later: %d, another: %d, not read: %d)\n",
        int_total, int_kept, int_late, int_other, int_total - int_kept - int_late - int_other
    printf "refused values acknowledged: %d\n", refused_acked
    printf "last acknowledged values missing from their records at the end: %d\n", records_missing
    printf "walks with missing or changed rows: %d of %d (and %d without any row of the daemon's groups)\n", walks_bad, walk_total, walks_empty
    printf "gets with a wrong value: %d\n", gets["wrong-value"]
    printf "trap requests made: %d (control tool %d, agents %d); traps at snmptrapd: %d; missing: %d\n",
        ctl_made + agent_made, ctl_made, agent_made, ctl_made - ctl_missing + agent_seen, ctl_missing + (agent_made - agent_seen)
    if (agentx)
        printf "  over AgentX every one must arrive: control tool's missing: %d, agents' missing: %d\n", ctl_missing, agent_made - agent_seen
    else
        printf "  control tool's missing: %d in flight across an snmpd stop (lost inside snmpd), %d otherwise; agents' missing: %d\n",
            missing_stop, missing_other, agent_made - agent_seen
    printf "traps dropped beyond the daemon's backlog (SMUX4047): %d\n", traps_dropped
    printf "agent restarts: %d kills made, %d ends logged by the daemon (SMUX3043: %d of killed agents, %d others), %d agent processes started again\n",
        kills_made, nended, ended_by_kill, ended_by_other, (generations > 0 ? generations - 1 : 0)
    printf "outages: %d snmpd stops, %d returns logged (SMUX4046)\n", nstop, events["SMUX4046"]
    printf "longest stretch without an answer through the daemon: %s\n", longest_gap
    printf "sessions lost without an snmpd stop: %d\n", (lost_sessions > 0 ? lost_sessions : 0)
    printf "agent processes that gave up waiting for the answer to their connect: %d of %d\n", gen_count["gave-up"], generations
    printf "daemon alive at the end: %s\n", alive
    printf "daemon answering at the end: %s (snmpd answering: %s)\n", answering, snmpd_answering
    printf "RSS start/max/end: %s / %s / %s kB\n", rss_start, rss_max, rss_end
    printf "descriptors start/max/end: %s / %s / %s\n", fds_start, fds_max, fds_end
    printf "stop with SIGTERM: %s\n", stop_result
}

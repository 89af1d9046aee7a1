#!/usr/bin/env python3
"""Forwarding, relaying and quitting against the real program (started as program_memory.py
starts it, headless, in a private account), with printers of our own on 127.0.0.1. Usage:
deliveries_probe.py PROGRAM [CASE...] with the cases below (all by default). Traffic goes to
127.0.0.1 only.
- burst: forward mode, 40 hosts at once each sending 25 one-format jobs 2 ms apart on one
  connection, to a raw printer that reads every connection at once: jobs that reach it, failures,
  and whether each host's jobs reach it in the order sent.
- slow: a raw printer that takes one connection at a time (listen backlog 5) and is busy 0.2 s
  after each; 400 one-job connections in a loop: delivered, failed, in order.
- trickle: a raw printer that reads 1 KB a second; 300 one-job connections: delivered, failed.
- reset: a 35-byte label forwarded 10 times to a raw printer that accepts and at once resets
  (SO_LINGER 0), and 10 times to one that closes 0.3 s after accepting, reading nothing: how
  every delivery ended.
- busy: a raw printer that takes one connection at a time (listen backlog 16) and needs 10 s a
  job; 40 one-job connections: jobs that arrived, in order, failed deliveries, the time taken.
- stuck: a raw printer that takes the first job and then no connection (its backlog of 1 full):
  6 jobs, how each delivery ended and after how long.
- ippreason: CUPS's ippeveprinter offering only PWG raster: how the delivery of one label ended.
- deleted: 60 jobs to the slow printer, deleted 1.5 s later: jobs delivered after the deletion.
- dead: relay group of an IPP printer that takes requests and never answers and a live raw
  printer; 300 one-job connections at once: when the live printer had the first and the last,
  in order, and how every delivery to the dead one ended and how long it waited.
- quit: 400 one-job connections, each closed by the program, then SIGTERM 1 s later: jobs
  saved, how long the quit took, and what it wrote on standard error.
- saver: every rename into the save folder takes 1 s (an LD_PRELOAD shim), 60 jobs of 5 labels,
  SIGTERM after 20 s: files written, how long the quit took, and the files it named.
- ippquit: SIGTERM while IPP deliveries are under way (each answered after 0.3 s): how long the
  quit took, the deliveries it named cancelled, and any sanitizer's reports (run it on a
  ThreadSanitizer build of the program).
- ipp10, ipp50: one job of 10 (50) labels forwarded to CUPS's ippeveprinter with its own
  processing (5 to 15 s a job, busy meanwhile): labels it printed, each once, and how the
  delivery ended.
- loop: a raw printer on the print port at each spelling of this machine (127.1, 0, 2130706433,
  0x7f000001, 127.000.000.001, its host name, [::1], ::ffff:127.0.0.1, and its own address while
  listening on all interfaces), then a relay group of two such: jobs recorded for one sent (1
  when the loop is caught) and the reason given.
- stale: SIGKILL while a job's labels are being saved into a folder where each rename takes 1 s,
  then a start again: the temporary files left in the folder once it has started (5 runs).
- quithang: SIGTERM while an UpdateSettings checks a save folder whose stat() hangs and a
  TestPrinter waits for a port that never takes the connection: how long the quit took and what
  each call got.
- quitnames: every rename into the save folder takes 1 s; two hosts (127.0.0.1 and 127.0.0.2 as
  the source) send jobs for 5 s, then SIGTERM: the line naming the jobs not processed, and
  whether it names the hosts with counts ("quit with N received jobs not processed: N from
  HOST, ...")."""
import json, os, re, signal, socket, subprocess, sys, tempfile, threading, time, urllib.error, urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import program_memory
from probe_peers import HANG, SHIM, IPPEve, RawPrinter, shim, silent_ipp, slow_ipp, wait_until


def start(program, settings_change=None, extra_env=None):
    """program_memory's start, returning once the print port takes connections: the print
    server starts a moment after the door."""
    proc, port, call, tmp = program_memory.start(program, settings_change, extra_env)
    wait_until(lambda: program_memory.accepts(port), 20)
    return proc, port, call, tmp


def label(text):
    return b"^XA^FO20,20^A0N,30,30^FD" + text.encode() + b"^FS^XZ"


def forward_to(call, printer):
    p = call("SavePrinter", [printer])
    call("UpdateSettings", [dict(call("Settings"), mode="forward", forwardPrinterID=p["printerID"],
                                 previewWhileForwarding=False)])
    return p


def raw(name, printer):
    return {"printerName": name, "ipAddress": "127.0.0.1", "printerPort": printer.port, "printerType": "ZPL"}


def one_job_connections(port, texts):
    for t in texts:
        with socket.create_connection(("127.0.0.1", port)) as s:
            s.sendall(label(t))


def settle(call, jobs_before, n, secs):
    """Waits until n more jobs are recorded and all their deliveries have ended; returns those jobs
    the history still lists (the newest 200)."""
    def done():
        if call("Stats")["jobs"] < jobs_before + n:
            return False
        return all(not j["sending"] for j in call("Jobs") if j["id"] > jobs_before)
    wait_until(done, secs)
    return [j for j in call("Jobs") if j["id"] > jobs_before]


def failures(jobs):
    out = {}
    for j in jobs:
        for d in j["deliveries"]:
            if not d["ok"]:
                key = re.sub(r"\d+", "N", d["error"])
                out[key] = out.get(key, 0) + 1
    return out


def in_order(texts, got):
    seen = [t.decode() for t in (re.search(rb"\^FD(.*?)\^FS", j).group(1) for j in got)]
    return [t for t in seen if t in texts] == [t for t in texts if t in seen]


def case_burst(call, port, tmp):
    printer = RawPrinter()
    forward_to(call, raw("Burst sink", printer))
    before = call("Stats")["jobs"]
    texts = [[f"burst {h} {i}" for i in range(25)] for h in range(40)]

    def host(h):
        with socket.create_connection(("127.0.0.1", port)) as s:
            for t in texts[h]:
                s.sendall(label(t))
                time.sleep(0.002)
    threads = [threading.Thread(target=host, args=(h,)) for h in range(40)]
    t0 = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    wait_until(lambda: printer.count() >= 1000, 300)
    jobs = settle(call, before, 1, 60)
    ordered = all(in_order(texts[h], printer.jobs) for h in range(40))
    print(f"burst: {printer.count()} of 1000 jobs reached the printer in {time.monotonic() - t0:.1f} s, "
          f"each host's in order: {ordered}, failed deliveries {failures(jobs)}")
    printer.close()


def one_by_one(call, port, name, printer, n):
    """n one-job connections in a loop, forwarded to the printer: what reached it, in what order."""
    forward_to(call, raw(name.capitalize() + " sink", printer))
    before = call("Stats")["jobs"]
    texts = [f"{name} {i}" for i in range(n)]
    t0 = time.monotonic()
    one_job_connections(port, texts)
    wait_until(lambda: printer.count() >= n, 400)
    jobs = settle(call, before, n, 120)
    print(f"{name}: {printer.count()} of {n} delivered in {time.monotonic() - t0:.0f} s, in order: "
          f"{in_order(texts, printer.jobs)}, failed deliveries {failures(jobs)}")
    printer.close()


def case_slow(call, port, tmp):
    one_by_one(call, port, "slow", RawPrinter(one_at_a_time=True, busy=0.2), 400)


def case_trickle(call, port, tmp):
    one_by_one(call, port, "trickle", RawPrinter(rate=1024), 300)


def case_reset(call, port, tmp):
    for what, discard in (("resets as it accepts", "reset"), ("closes 0.3 s after accepting", 0.3)):
        printer = RawPrinter(discard=discard)
        forward_to(call, raw("Discarding", printer))
        before = call("Stats")["jobs"]
        texts = [f"rst {i}" for i in range(10)]  # 35-byte labels
        one_job_connections(port, texts)
        jobs = settle(call, before, 10, 120)
        ends = [d for j in jobs for d in j["deliveries"]]
        print(f"reset: a printer that {what}, {len(label(texts[0]))}-byte labels: {printer.accepted} connections "
              f"taken; of {len(ends)} deliveries {sum(1 for d in ends if d['ok'])} ok, failed {failures(jobs)}, "
              f"longest {max((d['millis'] for d in ends), default=0)} ms")
        printer.close()


def case_busy(call, port, tmp):
    printer = RawPrinter(one_at_a_time=True, busy=10, backlog=16)
    forward_to(call, raw("Slow", printer))
    before = call("Stats")["jobs"]
    texts = [f"busy {i}" for i in range(40)]
    t0 = time.monotonic()
    one_job_connections(port, texts)
    wait_until(lambda: printer.count() >= 40, 40 * 10 + 180)
    arrived = time.monotonic() - t0
    jobs = settle(call, before, 40, 180)
    ends = [d for j in jobs for d in j["deliveries"]]
    print(f"busy: {printer.count()} of 40 jobs arrived at a printer that needs 10 s a job, the last after "
          f"{arrived:.0f} s; in order: {in_order(texts, printer.jobs)}; of {len(ends)} deliveries "
          f"{sum(1 for d in ends if d['ok'])} ok, failed {failures(jobs)}; longest delivery "
          f"{max((d['millis'] for d in ends), default=0) / 1000:.1f} s; stats: {call('Stats')['failures']} failures")
    printer.close()


def case_stuck(call, port, tmp):
    printer = RawPrinter(one_at_a_time=True, busy=3600, backlog=0)
    forward_to(call, raw("Stuck", printer))
    before = call("Stats")["jobs"]
    t0 = time.monotonic()
    one_job_connections(port, [f"stuck {i}" for i in range(6)])
    jobs = settle(call, before, 6, 600)
    ends = [(j["id"] - before, d) for j in sorted(jobs, key=lambda j: j["id"]) for d in j["deliveries"]]
    print(f"stuck: {printer.count()} job read by the printer; the deliveries, ended within "
          f"{time.monotonic() - t0:.0f} s: " + "; ".join(
              f"{n}: {'ok' if d['ok'] else re.sub(r':[0-9]+', ':P', d['error'])} after {d['millis'] / 1000:.1f} s"
              for n, d in ends))
    printer.close()


def case_ippreason(call, port, tmp):
    printer = IPPEve(formats="image/pwg-raster")
    forward_to(call, {"printerName": "PWG only", "ipAddress": "127.0.0.1", "printerPort": printer.port,
                      "printerType": "IPP"})
    before = call("Stats")["jobs"]
    one_job_connections(port, ["ipp reason"])
    jobs = settle(call, before, 1, 120)
    ends = [d["error"] or "ok" for j in jobs for d in j["deliveries"]]
    print(f"ippreason: a printer offering only PWG raster, one label: {ends or 'not at all'}")
    printer.close()


def case_deleted(call, port, tmp):
    printer = RawPrinter(one_at_a_time=True, busy=0.2)
    p = forward_to(call, raw("Deleted sink", printer))
    before = call("Stats")["jobs"]
    one_job_connections(port, [f"deleted {i}" for i in range(60)])
    time.sleep(1.5)
    call("DeletePrinter", [p["printerID"]])
    at = printer.count()
    jobs = settle(call, before, 60, 120)
    time.sleep(8)
    print(f"deleted: {at} jobs delivered when the printer was deleted, {printer.count()} 8 s later; "
          f"the deliveries' ends: {failures(jobs)}")
    printer.close()


def case_dead(call, port, tmp):
    live, dead = RawPrinter(), silent_ipp()
    a = call("SavePrinter", [raw("Live", live)])
    b = call("SavePrinter", [{"printerName": "Dead", "ipAddress": "127.0.0.1", "printerPort": dead.server_address[1],
                              "printerType": "IPP"}])
    g = call("SaveRelayGroup", [{"groupID": 0, "name": "Live and dead", "printerIDs": [a["printerID"], b["printerID"]]}])
    call("UpdateSettings", [dict(call("Settings"), mode="relay", relayGroupID=g["groupID"], previewWhileForwarding=False)])
    before = call("Stats")["jobs"]
    texts = [f"dead {i}" for i in range(300)]
    t0 = time.monotonic()
    threads = [threading.Thread(target=one_job_connections, args=(port, texts[i::30])) for i in range(30)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    wait_until(lambda: live.count() >= 300, 120)
    first = live.times[0] - t0 if live.times else float("nan")
    last = live.times[-1] - t0 if live.times else float("nan")
    jobs = settle(call, before, 300, 400)
    dead_ends = [d for j in jobs for d in j["deliveries"] if d["printerName"] == "Dead"]
    ordered = all(in_order(texts[i::30], live.jobs) for i in range(30))
    print(f"dead: the live printer had {live.count()} of 300 (each host's in order: {ordered}), the first after "
          f"{first:.2f} s, the last after {last:.1f} s; "
          f"the dead one's {len(dead_ends)} deliveries of the newest 200 jobs: {failures(jobs)}, "
          f"longest {max((d['millis'] for d in dead_ends), default=0) / 1000:.1f} s, silent "
          f"{sum(1 for d in dead_ends if not d['error'])}")
    live.close()
    dead.shutdown()


def signal_and_time(proc, after):
    time.sleep(after)
    t = time.monotonic()
    proc.send_signal(signal.SIGTERM)
    try:
        _, err = proc.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        proc.kill()
        _, err = proc.communicate()
        return None, err.decode(errors="replace")
    return time.monotonic() - t, err.decode(errors="replace")


def saved(tmp, ext):
    return [f for f in os.listdir(tmp + "/saved") if f.endswith(ext)]


def case_quit(program):
    def settings(s, tmp):
        os.makedirs(tmp + "/saved")
        s.update(saveDir=tmp + "/saved", saveLabels=True, saveZPL=True, historyLimit=2000)
    proc, port, call, tmp = start(program, settings)
    texts = [f"quit {i}" for i in range(400)]
    for t in texts:
        with socket.create_connection(("127.0.0.1", port)) as s:
            s.sendall(label(t))
            s.shutdown(socket.SHUT_WR)
            s.recv(1)  # the program has it: it closed the connection
    took, err = signal_and_time(proc, 1)
    lines = [l for l in err.splitlines() if l.strip()]
    print(f"quit: {len(saved(tmp, '.zpl'))} of 400 jobs saved, the quit took "
          f"{'more than 60' if took is None else f'{took:.2f}'} s; standard error: {lines[-3:] or 'nothing'}")

    # A burst of heavier jobs, SIGTERM 0.3 s in: every job the program took (closed the
    # connection of) before the signal is saved, or named as not processed.
    proc, port, call, tmp = start(program, settings)
    job = lambda i: b"^XA^FO20,20^BQN,2,10^FDMA" + (f"quit burst {i} " * 40).encode() + b"^FS^XZ"
    taken, lock, t_sig = [], threading.Lock(), [None]

    def host(k):
        for i in range(k, 300, 10):
            try:
                with socket.create_connection(("127.0.0.1", port)) as s:
                    s.sendall(job(i))
                    s.shutdown(socket.SHUT_WR)
                    s.recv(1)
                    with lock:
                        if t_sig[0] is None:
                            taken.append(i)
            except OSError:
                return
    threads = [threading.Thread(target=host, args=(k,)) for k in range(10)]
    for t in threads:
        t.start()
    time.sleep(0.3)
    with lock:
        t_sig[0] = time.monotonic()
    took, err = signal_and_time(proc, 0)
    for t in threads:
        t.join()
    m = re.search(r"quit with (\d+) received jobs not processed", err)
    print(f"quit in a burst: {len(taken)} jobs taken before the signal, {len(saved(tmp, '.zpl'))} saved, "
          f"{m.group(1) if m else 0} named not processed; the quit took "
          f"{'more than 60' if took is None else f'{took:.2f}'} s")


def case_ippquit(program):
    """SIGTERM while IPP deliveries are under way (a printer that answers each after 0.3 s): how
    long the quit took and what it said (a sanitizer's reports among it)."""
    printer = slow_ipp(0.3)
    proc, port, call, tmp = start(program)
    forward_to(call, {"printerName": "Office", "ipAddress": "127.0.0.1", "printerPort": printer.server_address[1],
                      "printerType": "IPP"})
    one_job_connections(port, [f"ippquit {i}" for i in range(40)])
    wait_until(lambda: any(j["sending"] for j in call("Jobs")), 60)
    took, err = signal_and_time(proc, 0.5)
    lines = [l for l in err.splitlines() if l.strip()]
    cancelled = sum(1 for l in lines if "cancelled: the program is quitting" in l)
    sanitizer = [l for l in lines if "Sanitizer" in l]
    print(f"ippquit: the quit took {'more than 60' if took is None else f'{took:.2f}'} s, {cancelled} deliveries "
          f"named cancelled, sanitizer reports: {sanitizer or 'none'}, exit status {proc.returncode}")
    printer.shutdown()


def case_saver(program):
    slow = shim(SHIM, "slow")

    def settings(s, tmp):
        os.makedirs(tmp + "/saved")
        s.update(saveDir=tmp + "/saved", saveLabels=True, saveZPL=True)
    proc, port, call, tmp = start(program, settings, {"LD_PRELOAD": slow})
    job = b"".join(label(f"saver {i}") for i in range(5))
    for _ in range(60):
        with socket.create_connection(("127.0.0.1", port)) as s:
            s.sendall(job)
    written = len(os.listdir(tmp + "/saved"))
    took, err = signal_and_time(proc, 20)
    named = sum(len(l.split(": ", 1)[1].split(", ")) for l in err.splitlines() if "quit before saving" in l)
    others = [l for l in err.splitlines() if l.strip() and "quit before saving" not in l]
    print(f"saver: {len(os.listdir(tmp + '/saved'))} files written ({written} when the jobs were sent), the quit took "
          f"{'more than 60' if took is None else f'{took:.2f}'} s and named {named} files not written; "
          f"other lines: {others}")


def ipp_labels(call, port, n):
    printer = IPPEve()
    forward_to(call, {"printerName": "ippeveprinter", "ipAddress": "127.0.0.1", "printerPort": printer.port,
                      "printerType": "IPP"})
    before = call("Stats")["jobs"]
    t0 = time.monotonic()
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(b"".join(label(f"ipp {n} label {i + 1}") for i in range(n)))
    jobs = settle(call, before, 1, 60 + 20 * n)
    took = time.monotonic() - t0
    docs = printer.documents()
    numbers = [int(m.group(1)) for m in (re.search(r"-(\d+)\.(pdf|png)$", d) for d in docs) if m]
    once = sorted(numbers) == list(range(1, n + 1))
    ends = [d["error"] or "ok" for j in jobs for d in j["deliveries"]]
    print(f"ipp{n}: {len(docs)} of {n} labels printed, each once: {once}, the delivery ended after {took:.0f} s: "
          f"{ends or 'not at all'}")
    printer.close()


def case_ipp10(call, port, tmp):
    ipp_labels(call, port, 10)


def case_ipp50(call, port, tmp):
    ipp_labels(call, port, 50)


def own_addresses():
    """This machine's IPv4 addresses other than the loopback ones."""
    out = subprocess.run(["ip", "-o", "-4", "addr", "show"], capture_output=True, text=True).stdout
    return [a for a in re.findall(r"inet (\d+\.\d+\.\d+\.\d+)/", out) if not a.startswith("127.")]


def jobs_now(call):
    return call("Stats")["jobs"]


def calm(call):
    """Preview mode, and waits until no more jobs come in (a loop, once it has no target, ends)."""
    call("UpdateSettings", [dict(call("Settings"), mode="preview")])
    last = -1
    while jobs_now(call) != last:
        last = jobs_now(call)
        time.sleep(1)


def looped(call, port, tmp, what):
    """Sends one job and says how many were recorded for it 2 s after it was done, and why its
    delivery ended."""
    before = jobs_now(call)
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(label(f"loop {what}"))
    wait_until(lambda: jobs_now(call) > before, 10)
    time.sleep(2)
    recorded = jobs_now(call) - before
    first = [j for j in call("Jobs") if j["id"] == before + 1]
    why = (first[0]["error"] or "; ".join(d["error"] for d in first[0]["deliveries"]) or "no reason") if first else "gone"
    calm(call)
    return recorded, why


def case_loop(call, port, tmp):
    spellings = ["127.1", "0", "2130706433", "0x7f000001", "127.000.000.001", socket.gethostname(), "[::1]",
                 "::ffff:127.0.0.1"]
    for host in spellings:
        if host == socket.gethostname() and not all(a[4][0].startswith("127.") for a in socket.getaddrinfo(host, port)):
            print(f"loop {host}: skipped, the host name is not a loopback address here")
            continue
        p = call("SavePrinter", [{"printerName": f"Me at {host}", "ipAddress": host, "printerPort": port,
                                  "printerType": "ZPL"}])
        call("UpdateSettings", [dict(call("Settings"), mode="forward", forwardPrinterID=p["printerID"],
                                     previewWhileForwarding=False)])
        recorded, why = looped(call, port, tmp, host)
        print(f"loop {host}: {recorded} jobs recorded for one sent; {why}")
    a = call("SavePrinter", [{"printerName": "Me at 127.1 in a group", "ipAddress": "127.1", "printerPort": port,
                              "printerType": "ZPL"}])
    b = call("SavePrinter", [{"printerName": "Me at 0x7f000001 in a group", "ipAddress": "0x7f000001",
                              "printerPort": port, "printerType": "ZPL"}])
    g = call("SaveRelayGroup", [{"groupID": 0, "name": "Me twice", "printerIDs": [a["printerID"], b["printerID"]]}])
    call("UpdateSettings", [dict(call("Settings"), mode="relay", relayGroupID=g["groupID"], previewWhileForwarding=False)])
    recorded, why = looped(call, port, tmp, "relay")
    print(f"loop relay group of 127.1 and 0x7f000001: {recorded} jobs recorded for one sent; {why}")
    # Listening on all interfaces, its own address is this program too. Only the address as
    # its interface has it: any other spelling of it, not caught, would send traffic to it.
    own = own_addresses()
    if own:
        call("UpdateSettings", [dict(call("Settings"), listenAll=True)])
        p = call("SavePrinter", [{"printerName": f"Me at {own[0]}", "ipAddress": own[0], "printerPort": port,
                                  "printerType": "ZPL"}])
        call("UpdateSettings", [dict(call("Settings"), mode="forward", forwardPrinterID=p["printerID"])])
        recorded, why = looped(call, port, tmp, own[0])
        print(f"loop {own[0]} (own address, listening on all): {recorded} jobs recorded for one sent; {why}")
        call("UpdateSettings", [dict(call("Settings"), listenAll=False)])


def environment(proc, without=()):
    """The environment the running `proc` has, less the names in `without`."""
    env = dict(kv.split("=", 1) for kv in open(f"/proc/{proc.pid}/environ").read().split("\0") if "=" in kv)
    for k in without:
        env.pop(k, None)
    return env


def temporaries(folder):
    return [f for f in os.listdir(folder) if f.startswith(".label")]


def case_stale(program):
    slow = shim(SHIM, "slow")

    def settings(s, tmp):
        os.makedirs(tmp + "/saved")
        s.update(saveDir=tmp + "/saved", saveLabels=True)
    left, killed = [], []
    for run in range(5):
        proc, port, call, tmp = start(program, settings, {"LD_PRELOAD": slow})
        env = environment(proc, without=("LD_PRELOAD",))
        with socket.create_connection(("127.0.0.1", port)) as s:
            s.sendall(b"".join(label(f"stale {i}") for i in range(5)))
        wait_until(lambda: temporaries(tmp + "/saved"), 20)
        proc.kill()
        proc.wait()
        killed.append(len(temporaries(tmp + "/saved")))
        launch = tmp + "/run/ostrelle-open.html"
        if os.path.exists(launch):
            os.remove(launch)
        again = subprocess.Popen([program], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        wait_until(lambda: os.path.exists(launch), 20)
        # Given a moment beyond its start to clear the folder.
        wait_until(lambda: not temporaries(tmp + "/saved"), 3)
        left.append(len(temporaries(tmp + "/saved")))
        again.terminate()
        again.communicate(timeout=30)
    print(f"stale: temporary files when killed {killed}, left after the next start {left} "
          f"({sum(1 for n in left if n)} of {len(left)} runs left some)")


def answer(call, method, args):
    """The program's whole answer to a call, {"ok": ..., "result" or "error": ...}: the call helper
    gives results only, so its session is taken from it."""
    cells = dict(zip(call.__code__.co_freevars, (c.cell_contents for c in call.__closure__)))
    door, session = call.door, cells["session"]
    req = urllib.request.Request(f"http://127.0.0.1:{door}/api/call",
                                 data=json.dumps({"method": method, "args": list(args)}).encode(),
                                 headers={"X-Ostrelle-Session": session, "Origin": f"http://127.0.0.1:{door}",
                                          "X-Ostrelle-Call": "1", "Content-Type": "application/json"})
    return json.loads(cells["opener"].open(req, timeout=600).read())


def timed_call(call, method, args, out):
    t = time.monotonic()
    try:
        a = answer(call, method, args)
        out[method] = (f"answered {a.get('error') or 'ok'!r}", time.monotonic() - t)
    except urllib.error.HTTPError as e:
        out[method] = (f"HTTP {e.code} {e.read()[:120]!r}", time.monotonic() - t)
    except Exception as e:
        out[method] = (f"broke off ({type(e).__name__})", time.monotonic() - t)


def case_quithang(program):
    hung = tempfile.mkdtemp(prefix="ostrelle-share-")
    proc, port, call, tmp = start(program, None, {"LD_PRELOAD": shim(HANG, "hang"), "OSTRELLE_PROBE_HANG": hung})
    # A port that never takes the connection: its backlog is full.
    silent = socket.socket()
    silent.bind(("127.0.0.1", 0))
    silent.listen(0)
    fillers = []
    for _ in range(3):
        c = socket.socket()
        c.setblocking(False)
        c.connect_ex(silent.getsockname())
        fillers.append(c)
    got = {}
    calls = [threading.Thread(target=timed_call, args=(call, "UpdateSettings",
                                                       [dict(call("Settings"), saveDir=hung, saveLabels=True)], got)),
             threading.Thread(target=timed_call, args=(call, "TestPrinter",
                                                       [{"printerName": "Silent", "ipAddress": "127.0.0.1",
                                                         "printerPort": silent.getsockname()[1],
                                                         "printerType": "ZPL"}], got))]
    for t in calls:
        t.start()
    time.sleep(1)
    took, err = signal_and_time(proc, 0)
    for t in calls:
        t.join(60)
    ends = {m: f"{what} after {t:.1f} s" for m, (what, t) in got.items()}
    lines = [l for l in err.splitlines() if l.strip()]
    print(f"quithang: the quit took {'more than 60' if took is None else f'{took:.2f}'} s (goal: within 10 s); "
          f"the calls: {ends}; standard error: {lines[-2:] or 'nothing'}")
    for c in fillers + [silent]:
        c.close()


def case_quitnames(program):
    slow = shim(SHIM, "slow")

    def settings(s, tmp):
        os.makedirs(tmp + "/saved")
        s.update(saveDir=tmp + "/saved", saveLabels=True, saveZPL=True)
    proc, port, call, tmp = start(program, settings, {"LD_PRELOAD": slow})
    stop = time.monotonic() + 5
    sent = {"127.0.0.1": 0, "127.0.0.2": 0}

    def host(source):
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=2, source_address=(source, 0)) as s:
                i = 0
                while time.monotonic() < stop:
                    s.sendall(label(f"quitnames {source} {i}") + b"~HS")
                    i += 1
                    sent[source] = i
        except OSError:
            pass
    threads = [threading.Thread(target=host, args=(h,)) for h in sent]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    took, err = signal_and_time(proc, 0)
    line = next((l for l in err.splitlines() if "received jobs not processed" in l), "")
    shape = re.fullmatch(r".*quit with [\d,]+ received jobs not processed: [\d,]+ from \S+( \(.*?\))?"
                         r"(, [\d,]+ from \S+( \(.*?\))?)*\.?", line) is not None
    print(f"quitnames: sent {sent}, the quit took {'more than 60' if took is None else f'{took:.2f}'} s; "
          f"names hosts with counts: {shape}; the line: {line[:300]!r}")


def main(program, cases):
    separate = ("quit", "saver", "ippquit", "stale", "quithang", "quitnames")
    live = [c for c in cases if c not in separate]
    if live:
        proc, port, call, tmp = start(program)
        print(f"program {program}, pid {proc.pid}, load {os.getloadavg()}")
        for c in live:
            globals()["case_" + c](call, port, tmp)
        proc.terminate()
        proc.wait(120)
    for c in cases:
        if c in separate:
            globals()["case_" + c](program)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:] or ["burst", "slow", "trickle", "reset", "busy", "stuck", "deleted", "dead",
                                       "ipp10", "ipp50", "ippreason", "loop", "quit", "saver", "ippquit", "stale",
                                       "quithang", "quitnames"])

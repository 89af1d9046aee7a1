#!/usr/bin/env python3
"""What hosts send to the print port of the real program, against what it records (started as
program_memory.py starts it, headless, in a private account). Usage: print_port.py PROGRAM [CASE...]
with the cases batch, order, held, large, many, burst, recall, restart, flood, lead, idle, silent,
drip, status (all by default). Traffic goes to 127.0.0.1
only.
- batch: 2000 distinct labels in one file on one connection, then 3000 written one by one on one
  connection: labels recorded, failures, and whether the jobs' bytes join up to what was sent.
- order: 5 runs of 100 jobs, each on its own connection closed before the next opens: inversions
  in the history and in the saved files.
- held: 1000 connections held open (half silent, half sending a blank every 5 s), then "~HS" on a
  new connection (time to the answer) and a label (time until it is recorded), five times.
- large: the worker busy with three jobs of 10 MiB of Code 128 data, then twelve hosts each
  sending one 30 MiB "~DG" job and a format that recalls it: jobs recorded for the twelve.
- many: 200 connections at once, 100 jobs each: labels recorded.
- burst: 64 hosts send 2000 one-job connections at once while another asks "~HS" on a fresh
  connection every 50 ms, as hosts do: the slowest answer (goal 50 ms), and the jobs recorded
  (the asking host's own "~HS" jobs among them). The asking host is a process of its own, so
  that it does not wait for the sending hosts' threads to let it run.
- recall: a host downloads a graphic with "~DG" and a label on one connection and closes, then at
  once recalls the graphic with "^XG" on a new connection; 6 rounds at 1.9 MB and 6 at 3 MB:
  rounds whose recall was recorded before its download (goal 0).
- restart: 600 one-job connections of labels that take some 50 ms each to render, then Stop and
  Start through the front-end calls, then one more job: earlier jobs recorded after it (goal 0).
- flood: four hosts in tight connect/send/close loops for 30 s: the program's memory over the
  flood (goal flat after the first seconds), the jobs recorded and how long after the flood's end
  the last one was (goal 20 s).
- lead: the worker kept busy while one host streams 3 MiB, then 500 MB of 100 KB jobs: the most
  the program's memory grew (goal within the budget, a job and the job queue's bytes).
- idle: the worker kept busy for over two minutes while two hosts send a label every 10 s (one
  closes cleanly, one stays): labels recorded of 12, and failures (goal 12, 0).
- silent: a host prints a label every 0.3 s on one connection while 400 silent connections open:
  labels recorded of 20 and whether its connection held (goal 20, held).
- drip: 260, then 400 hosts each hold an open format and send a byte every 0.5 s: the slowest of
  five fresh hosts' "~HS" answers (goal 1 s), and the dripping jobs closed with their reason.
- status: 300 hosts send 256 KiB one-job connections in a loop for 20 s, waiting for the close as
  drivers do, then closing at once, a backlog the worker drains, while a fresh host asks "~HS"
  every 50 ms: the slowest answer (goal 200 ms)."""
import multiprocessing, os, re, resource, socket, subprocess, sys, threading, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from program_memory import start


def label(text):
    return b"^XA^FO20,20^A0N,30,30^FD" + text.encode() + b"^FS^XZ\r\n"


def wait_until(pred, secs):
    end = time.monotonic() + secs
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(0.01)
    return pred()


def inversions(seq):
    return sum(1 for i in range(len(seq)) for j in range(i + 1, len(seq)) if seq[i] > seq[j])


def saved_zpl(tmp, after):
    """The saved ZPL files of the jobs numbered above `after`: (job id, text), in job order."""
    out = []
    for f in os.listdir(tmp + "/saved"):
        m = re.match(r"label_.*_(\d+)\.zpl$", f)
        if m and int(m.group(1)) > after:
            out.append((int(m.group(1)), f))
    return sorted(out)


def case_batch(call, port, tmp):
    # The history keeps only the newest jobs: the order is read from the saved ZPL files.
    call("UpdateSettings", [dict(call("Settings"), saveLabels=True, saveZPL=True)])
    for name, write in [("2000 labels in one file, one write", "file"), ("3000 labels written one by one", "loop")]:
        n = 2000 if write == "file" else 3000
        before = call("Stats")
        texts = [f"batch {name[:4]} {i}" for i in range(n)]
        with socket.create_connection(("127.0.0.1", port)) as s:
            if write == "file":
                s.sendall(b"".join(label(t) for t in texts))
            else:
                for t in texts:
                    s.sendall(label(t))
            s.shutdown(socket.SHUT_WR)
            s.recv(1)
        wait_until(lambda: call("Stats")["labels"] - before["labels"] >= n, 300)
        time.sleep(1)
        after = call("Stats")
        jobs = after["jobs"] - before["jobs"]
        wait_until(lambda: len(saved_zpl(tmp, before["jobs"])) >= jobs, 600)
        got = b"".join(open(os.path.join(tmp, "saved", f), "rb").read() for _, f in saved_zpl(tmp, before["jobs"]))
        order = [int(m) for m in re.findall(rb"batch \S+ (\d+)", got)]
        print(f"{name}: {after['labels'] - before['labels']} of {n} labels recorded in {jobs} jobs, "
              f"{after['failures'] - before['failures']} failures, in order: {order == list(range(n))}")
    call("UpdateSettings", [dict(call("Settings"), saveLabels=False, saveZPL=False)])


def case_order(call, port, tmp):
    s = call("Settings")
    call("UpdateSettings", [dict(s, saveLabels=True, saveZPL=True)])
    for run in range(5):
        before = call("Stats")["jobs"]
        for i in range(100):
            with socket.create_connection(("127.0.0.1", port)) as s:
                s.sendall(label(f"order {run} {i}"))
        wait_until(lambda: call("Stats")["jobs"] - before >= 100, 120)
        jobs = sorted((j for j in call("Jobs") if j["id"] > before), key=lambda j: j["id"])
        history = [int(re.search(r"order \d+ (\d+)", call("JobZPL", [j["id"]])).group(1)) for j in jobs]
        wait_until(lambda: len(saved_zpl(tmp, before)) >= 100, 60)
        files = []
        for job, f in saved_zpl(tmp, before):
            text = open(os.path.join(tmp, "saved", f)).read()
            files.append((job, int(re.search(r"order \d+ (\d+)", text).group(1))))
        files.sort()
        print(f"run {run + 1}: {len(history)} jobs, inversions: history {inversions(history)}, "
              f"saved files {inversions([i for _, i in files])} ({len(files)} files), load {os.getloadavg()[0]:.1f}")
    call("UpdateSettings", [dict(call("Settings"), saveLabels=False, saveZPL=False)])

    # Forwarded: a raw printer on this machine records what each connection brings, in order.
    sink = socket.socket()
    sink.bind(("127.0.0.1", 0))
    sink.listen(512)
    got = []

    def printer():
        while True:
            c, _ = sink.accept()
            data = b""
            while True:
                b = c.recv(65536)
                if not b:
                    break
                data += b
            c.close()
            got.append(data)
    threading.Thread(target=printer, daemon=True).start()
    p = call("SavePrinter", [{"printerName": "Sink", "ipAddress": "127.0.0.1", "printerPort": sink.getsockname()[1],
                              "printerType": "ZPL"}])
    call("UpdateSettings", [dict(call("Settings"), mode="forward", forwardPrinterID=p["printerID"])])
    for i in range(100):
        with socket.create_connection(("127.0.0.1", port)) as s:
            s.sendall(label(f"forward {i}"))
    wait_until(lambda: len(got) >= 100, 120)
    order = [int(re.search(rb"forward (\d+)", d).group(1)) for d in got]
    print(f"forwarded: {len(order)} jobs reached the printer, inversions {inversions(order)}")
    call("UpdateSettings", [dict(call("Settings"), mode="preview", forwardPrinterID=0)])


def keep_sending(socks, data, every, stop):
    """Sends `data` on every socket each `every` seconds, from a thread of its own, until `stop`."""
    def send():
        while not stop.wait(every):
            for s in socks:
                try:
                    s.send(data)
                except OSError:
                    pass
    threading.Thread(target=send, daemon=True).start()


def case_held(call, port, tmp):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192), hard))
    held, stop = [], threading.Event()
    for i in range(1000):
        held.append(socket.create_connection(("127.0.0.1", port)))

    keep_sending(held[::2], b" ", 5, stop)
    time.sleep(6)
    for k in range(5):
        hs = status_on_fresh_connection(port)
        before = call("Stats")["jobs"]
        start_t = time.monotonic()
        with socket.create_connection(("127.0.0.1", port)) as s:
            s.sendall(label(f"held {k}"))
        ok = wait_until(lambda: call("Stats")["jobs"] > before, 30)
        rec = time.monotonic() - start_t
        print(f"with 1000 connections held: ~HS answered in {hs * 1000:.1f} ms, label recorded in "
              f"{rec * 1000:.0f} ms{'' if ok else ' (NOT recorded in 30 s)'}")
        time.sleep(1)
    stop.set()
    for s in held:
        s.close()


def case_large(call, port, tmp):
    before = call("Stats")["jobs"]
    busy = b"^XA^FO10,10^BCN,100,Y^FD" + b"1234567890" * (1 << 20) + b"^FS^XZ"
    threads = []
    for _ in range(3):
        def send_busy():
            with socket.create_connection(("127.0.0.1", port)) as s:
                s.sendall(busy)
        threads.append(threading.Thread(target=send_busy))
        threads[-1].start()
        time.sleep(0.2)
    # A graphic of 56 megapixels (the most a download keeps is 64), its format padded with a
    # comment to 30 MiB.
    row = 1000
    data_bytes = (7 << 20) // row * row
    sizes = []

    def host(i):
        name = f"R:BIG{i}.GRF".encode()
        job = b"~DG" + name + b"," + str(data_bytes).encode() + b"," + str(row).encode() + b"," + b"F0" * data_bytes
        job += b"^XA^FO0,0^XG" + name + b",1,1^FS^FX"
        job += b"x" * ((30 << 20) - len(job) - 3) + b"^XZ"
        sizes.append(len(job))
        with socket.create_connection(("127.0.0.1", port)) as s:
            s.sendall(job)
            s.shutdown(socket.SHUT_WR)
            s.settimeout(600)
            s.recv(1)
    hosts = [threading.Thread(target=host, args=(i,)) for i in range(12)]
    for h in hosts:
        h.start()
    for t in threads + hosts:
        t.join()
    wait_until(lambda: call("Stats")["jobs"] - before >= 15, 600)
    time.sleep(3)
    jobs = [j for j in call("Jobs") if j["id"] > before]
    large = [j for j in jobs if j["bytes"] != len(busy)]
    print(f"twelve 30 MiB jobs: {len(large)} jobs recorded for the twelve hosts ({len(jobs)} in all with the 3 busy ones), "
          f"whole: {sorted(j['bytes'] for j in large) == sorted(sizes)}, with 0 labels: {sum(1 for j in large if j['labels'] == 0)}, "
          f"errors: {[j['error'] for j in large if j['error']]}")


def case_many(call, port, tmp):
    before = call("Stats")
    ready = threading.Barrier(200)

    def host(c):
        with socket.create_connection(("127.0.0.1", port)) as s:
            ready.wait()
            for j in range(100):
                s.sendall(label(f"conn {c} job {j}"))
            s.shutdown(socket.SHUT_WR)
            s.settimeout(600)
            s.recv(1)
    hosts = [threading.Thread(target=host, args=(c,)) for c in range(200)]
    for h in hosts:
        h.start()
    for h in hosts:
        h.join()
    wait_until(lambda: call("Stats")["labels"] - before["labels"] >= 20000, 600)
    time.sleep(2)
    after = call("Stats")
    print(f"200 connections x 100 jobs: {after['labels'] - before['labels']} of 20000 labels recorded, "
          f"{after['failures'] - before['failures']} failures")


def status_on_fresh_connection(port):
    start_t = time.monotonic()
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.settimeout(30)
        s.sendall(b"~HS")
        got = b""
        try:
            while len(got) < 82:
                b = s.recv(100)
                if not b:
                    break
                got += b
        except socket.timeout:
            pass
    return time.monotonic() - start_t if len(got) >= 82 else float("inf")


def collect(proc, q):
    """Everything the process puts on the queue, until it has ended."""
    got = []
    while proc.is_alive() or not q.empty():
        try:
            got.append(q.get(timeout=0.1))
        except Exception:
            pass
    proc.join()
    return got


def burst_prober(port, done, waits):
    while not done.is_set():
        waits.put(status_on_fresh_connection(port))
        time.sleep(0.05)


def case_burst(call, port, tmp):
    ctx = multiprocessing.get_context("fork")
    for run in range(5):
        before = call("Stats")["jobs"]
        n, hosts, nxt, lock = 2000, 64, [0], threading.Lock()
        done, waits = ctx.Event(), ctx.Queue()

        def host():
            while True:
                with lock:
                    i = nxt[0]
                    nxt[0] += 1
                if i >= n:
                    return
                with socket.create_connection(("127.0.0.1", port)) as s:
                    s.sendall(label(f"burst {run} {i}"))
        # Forked before the hosts' threads start.
        p = ctx.Process(target=burst_prober, args=(port, done, waits))
        p.start()
        threads = [threading.Thread(target=host) for _ in range(hosts)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        # The probes' own "~HS" jobs are recorded too.
        ok = wait_until(lambda: call("Stats")["jobs"] - before >= n, 300)
        done.set()
        asked = collect(p, waits)
        slowest = max(asked) * 1000
        time.sleep(1.5)  # the last probe's job goes on after a second of silence
        print(f"burst {run + 1}: ~HS on a fresh connection answered within {slowest:.1f} ms at the slowest "
              f"({len(asked)} asked; goal at most 50 ms: {'met' if slowest <= 50 else 'NOT met'}), "
              f"{call('Stats')['jobs'] - before} jobs recorded for {n} and {len(asked)} probes{'' if ok else ' (not all in 300 s)'}")
        time.sleep(2)


def rss_mb(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    return 0.0


def graphic_job(name, size, fill):
    """~DG of a graphic whose hex data is `size` bytes, and a label that shows it."""
    row = 1000
    nbytes = size // 2 // row * row
    data = (fill * (nbytes * 2 // len(fill) + 1))[:nbytes * 2]
    return (b"~DGR:" + name + b"," + str(nbytes).encode() + b"," + str(row).encode() + b"," + data +
            b"^XA^FO0,0^XGR:" + name + b",1,1^FS^FDdownload^FS^XZ")


def case_recall(call, port, tmp):
    for size in (1_900_000, 3_000_000):
        wrong = 0
        for r in range(6):
            before = call("Stats")["jobs"]
            fill = b"F0" if r % 2 else b"0F"
            with socket.create_connection(("127.0.0.1", port)) as s:
                s.sendall(graphic_job(b"RECALL.GRF", size, fill))
            with socket.create_connection(("127.0.0.1", port)) as s:
                s.sendall(b"^XA^FO0,0^XGR:RECALL.GRF,1,1^FS^FDrecall^FS^XZ")
            wait_until(lambda: call("Stats")["jobs"] - before >= 2, 120)
            jobs = sorted((j for j in call("Jobs") if j["id"] > before), key=lambda j: j["id"])
            if len(jobs) < 2 or jobs[0]["bytes"] < 1000:
                wrong += 1
        print(f"recall after a {size / 1e6:.1f} MB download on a new connection: {wrong} of 6 rounds recorded "
              f"before their download (goal 0)")


def slow_label(text):
    fields = "".join(f"^FO{10 + (i % 2) * 400},{10 + (i // 2) * 2}^A0N,60,60^FD{text} {i}^FS" for i in range(2400))
    return ("^XA" + fields + "^XZ").encode()


def case_restart(call, port, tmp):
    # The history keeps only the newest jobs: the order is read from the saved ZPL files.
    call("UpdateSettings", [dict(call("Settings"), saveLabels=True, saveZPL=True)])
    before = call("Stats")["jobs"]
    for i in range(600):
        with socket.create_connection(("127.0.0.1", port)) as s:
            s.sendall(slow_label(f"restart {i}"))
    t = time.monotonic()
    call("Stop")
    stopped = time.monotonic() - t
    call("Start")
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(label("after the restart"))
    wait_until(lambda: call("Stats")["jobs"] - before >= 601, 600)
    wait_until(lambda: len(saved_zpl(tmp, before)) >= 601, 300)
    stats = call("Stats")
    after, ids = None, {}
    for job, f in saved_zpl(tmp, before):
        text = open(os.path.join(tmp, "saved", f)).read()
        m = re.search(r"restart (\d+) 0\^", text)
        if m:
            ids[int(m.group(1))] = job
        elif "after the restart" in text:
            after = job
    late = sum(1 for v in ids.values() if after is not None and v > after)
    print(f"Stop and Start with 600 jobs taken: {stats['jobs'] - before} jobs recorded, the one sent after Start "
          f"{'last' if after == before + 601 else 'NOT last'}; of {len(ids)} found saved, {late} after it (goal 0); "
          f"Stop took {stopped:.1f} s")
    call("UpdateSettings", [dict(call("Settings"), saveLabels=False, saveZPL=False)])


def case_flood(call, port, tmp, pid):
    before = call("Stats")["jobs"]
    stop = time.monotonic() + 30
    sent = [0] * 4

    def host(h):
        while time.monotonic() < stop:
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
                    s.sendall(label(f"flood {h} {sent[h]}"))
                sent[h] += 1
            except OSError:
                pass
    hosts = [threading.Thread(target=host, args=(h,)) for h in range(4)]
    for h in hosts:
        h.start()
    rss = []
    while time.monotonic() < stop:
        rss.append(rss_mb(pid))
        time.sleep(1)
    for h in hosts:
        h.join()
    end = time.monotonic()
    total = sum(sent)
    last, last_t = call("Stats")["jobs"], time.monotonic()
    while time.monotonic() - end < 300:
        time.sleep(0.5)
        n = call("Stats")["jobs"]
        if n != last:
            last, last_t = n, time.monotonic()
        if n - before >= total:
            break
    print(f"flood of one-job connections for 30 s: {total} sent, {last - before} recorded, the last "
          f"{max(0.0, last_t - end):.1f} s after the flood's end (goal 20 s); memory {rss[2]:.0f} MB at 3 s, "
          f"{max(rss[3:]):.0f} MB at most after, {rss[-1]:.0f} MB at the end")


def busy_worker(port, n=3):
    busy = b"^XA^FO10,10^BCN,100,Y^FD" + b"1234567890" * (1 << 20) + b"^FS^XZ"
    def send():
        with socket.create_connection(("127.0.0.1", port)) as s:
            s.sendall(busy)
    ts = [threading.Thread(target=send) for _ in range(n)]
    for t in ts:
        t.start()
        time.sleep(0.2)
    return ts


def case_lead(call, port, tmp, pid):
    base = rss_mb(pid)
    ts = busy_worker(port)
    peak = [base]
    done = threading.Event()

    def watch():
        while not done.is_set():
            peak[0] = max(peak[0], rss_mb(pid))
            time.sleep(0.05)
    w = threading.Thread(target=watch)
    w.start()
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(b"^XA^FD" + b"L" * (3 << 20) + b"^FS^XZ")
        job = b"^XA^FD" + b"a" * 100_000 + b"^FS^XZ"
        for _ in range(5000):
            s.sendall(job)
        s.shutdown(socket.SHUT_WR)
        s.settimeout(600)
        s.recv(1)
    for t in ts:
        t.join()
    done.set()
    w.join()
    print(f"one host streaming 3 MiB, then 500 MB of 100 KB jobs while the worker is busy: memory grew "
          f"{peak[0] - base:.0f} MB at most (goal within 256 + 64 + 128 MB)")


def saved_count(tmp, after, pattern):
    """How often the pattern stands in the saved ZPL of the jobs numbered above `after`: the
    history lists only the newest jobs, and those of a host whose connection other hosts' jobs
    wait behind may come before a backlog."""
    return sum(len(re.findall(pattern, open(os.path.join(tmp, "saved", f)).read())) for _, f in saved_zpl(tmp, after))


def case_idle(call, port, tmp):
    call("UpdateSettings", [dict(call("Settings"), saveLabels=True, saveZPL=True)])
    before = call("Stats")
    # Over two minutes of work ahead of the two hosts: the list full, and more held back.
    for i in range(4600):
        with socket.create_connection(("127.0.0.1", port)) as s:
            s.sendall(slow_label(f"idle backlog {i}"))

    def host(h):
        s = socket.create_connection(("127.0.0.1", port))
        for i in range(6):
            s.sendall(label(f"idle host {h} label {i}"))
            time.sleep(10)
        if h == 0:
            s.close()
        else:
            time.sleep(150)
            s.close()
    hs = [threading.Thread(target=host, args=(h,)) for h in range(2)]
    for h in hs:
        h.start()
    for h in hs:
        h.join()
    # The backlog drains; the hosts' labels come after it, a few to a job.
    last = None
    while True:
        n = call("Stats")["jobs"]
        if n == last:
            break
        last = n
        time.sleep(10)
    wait_until(lambda: len(saved_zpl(tmp, before["jobs"])) >= last - before["jobs"], 120)
    got = saved_count(tmp, before["jobs"], r"idle host \d label")
    after = call("Stats")
    call("UpdateSettings", [dict(call("Settings"), saveLabels=False, saveZPL=False)])
    print(f"two hosts held back past the idle limit: {got} of 12 labels recorded, "
          f"{after['failures'] - before['failures']} failures (goal 12, 0)")


def case_silent(call, port, tmp):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192), hard))
    call("UpdateSettings", [dict(call("Settings"), saveLabels=True, saveZPL=True)])
    before = call("Stats")["jobs"]
    active = socket.create_connection(("127.0.0.1", port))
    held, broken = [], None
    for i in range(20):
        try:
            active.sendall(label(f"active {i}"))
        except OSError as e:
            broken = e
            break
        for _ in range(20):
            held.append(socket.create_connection(("127.0.0.1", port)))
        time.sleep(0.3)
    active.close()
    wait_until(lambda: saved_count(tmp, before, r"active \d+") >= 20, 300)
    got = saved_count(tmp, before, r"active \d+")
    call("UpdateSettings", [dict(call("Settings"), saveLabels=False, saveZPL=False)])
    print(f"a label every 0.3 s while 400 silent connections open: {got} of 20 recorded, "
          f"connection {'broken: ' + str(broken) if broken else 'held'}")
    for s in held:
        s.close()


def case_drip(call, port, tmp):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192), hard))
    # As many as the last round's cap, and more than the program serves at once.
    for hosts in (260, 400):
        before = call("Stats")
        drips, stop = [], threading.Event()
        for i in range(hosts):
            s = socket.create_connection(("127.0.0.1", port))
            s.sendall(f"^XA^FO20,20^A0N,30,30^FDdrip {i} ".encode())
            drips.append(s)
        keep_sending(drips, b"x", 0.5, stop)
        time.sleep(3)
        waits = []
        for k in range(5):
            waits.append(status_on_fresh_connection(port))
            time.sleep(1)
        # Counted while the hosts still drip: the jobs of their closes would push these out of the
        # newest jobs that the call returns.
        time.sleep(1)
        cut = [j for j in call("Jobs") if j["id"] > before["jobs"] and "connection limit" in j.get("error", "")]
        stop.set()
        for s in drips:
            s.close()
        wait_until(lambda: call("Stats")["jobs"] - before["jobs"] >= hosts + 5, 60)
        print(f"with {hosts} dripping hosts: ~HS on a fresh connection answered within {max(waits) * 1000:.0f} ms "
              f"at the slowest of 5 (goal 1000 ms); dripping jobs closed at the limit with their reason: {len(cut)}"
              f"{' (' + cut[0]['error'] + ')' if cut else ''}")


def case_status(call, port, tmp):
    ctx = multiprocessing.get_context("fork")
    job = b"^XA^FO20,20^A0N,30,30^FDbacklog^FS^FX" + b"x" * (256 << 10) + b"^XZ"
    # As drivers send (the end of the stream, then waiting for the printer to close), and as a
    # tight loop of hosts that close at once sends.
    for waits in (True, False):
        before = call("Stats")["jobs"]
        done, asked_q = ctx.Event(), ctx.Queue()
        stop_t = time.monotonic() + 20
        sent = [0]

        def host():
            while time.monotonic() < stop_t:
                try:
                    with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
                        s.sendall(job)
                        if waits:
                            s.shutdown(socket.SHUT_WR)
                            s.settimeout(600)
                            s.recv(1)
                    sent[0] += 1
                except OSError:
                    pass
        p = ctx.Process(target=burst_prober, args=(port, done, asked_q))
        p.start()
        hosts = [threading.Thread(target=host) for _ in range(300)]
        for h in hosts:
            h.start()
        for h in hosts:
            h.join()
        done.set()
        asked = collect(p, asked_q)
        how = "waiting for the close" if waits else "closing at once"
        print(f"a backlog of {sent[0]} jobs of 256 KiB from 300 hosts {how}: ~HS on a fresh connection answered "
              f"within {max(asked) * 1000:.0f} ms at the slowest ({len(asked)} asked, goal 200 ms)")
        wait_until(lambda: call("Stats")["jobs"] - before >= sent[0], 900)


def main(program, cases):
    def settings(s, tmp):
        os.makedirs(tmp + "/saved")
        s.update(saveDir=tmp + "/saved", historyLimit=10000)
    proc, port, call, tmp = start(program, settings)
    print(f"program {program}, pid {proc.pid}, load {os.getloadavg()}")
    for c in cases:
        f = globals()["case_" + c]
        if f.__code__.co_argcount == 4:
            f(call, port, tmp, proc.pid)
        else:
            f(call, port, tmp)
    proc.terminate()
    try:
        proc.wait(120)
    except subprocess.TimeoutExpired:
        proc.kill()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:] or ["batch", "order", "held", "large", "many", "burst", "recall", "restart",
                                       "flood", "lead", "idle", "silent", "drip", "status"])

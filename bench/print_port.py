#!/usr/bin/env python3
"""What hosts send to the print port of the real program, against what it records (started as
program_memory.py starts it, headless, in a private account). Usage: print_port.py PROGRAM [CASE...]
with the cases batch, order, held, large, many, burst, recall, restart, flood, lead, idle, silent,
drip, status, monitor, wide, stop, handover, cycles, wedge, leadwait, stopbound, statuswait,
heldchanges, stopquery, web, cups, tls, refusals, polls, pollsforwarded, ipv6 (all by default).
Traffic goes to 127.0.0.1 and ::1 (and, as sources, other 127.0.0.x addresses) only. Pin the
script to two cores with taskset: the program and Chromium inherit them.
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
  every 50 ms: the slowest answer (goal 200 ms).
- monitor: a host polls "~HS" every 0.2 s on one connection, reading each answer, while it prints
  5 labels, each on its own connection (send, close): for each label the time from its close
  until it is recorded (goal 1.5 s), and how many are recorded within 10 s (goal 5).
- wide: N connections opened at once (all connected before any sends), then each sends a label
  and half-closes, for N = 500, 1000 and 2000, and once more for 2000 with the program started
  under a soft limit of 1024 open files, as a desktop session starts it: labels recorded of N
  (goal N) and the hosts that saw an error (goal 0).
- stop: 600 one-job connections of about 10 KB, sent as fast as a loop goes, each closed at once,
  then Stop and Start: recorded of 600 (goal 600), four runs; then a fresh program quit by
  SIGTERM at once after the 600: saved and named on standard error (goal 600).
- handover: H hosts, each on a loopback address of its own, stream a small label followed by
  "~HI" and read the answers (each answer is a job the program took) for 10 s; then Stop and,
  0.5 s later, SIGTERM, and in a second run SIGTERM alone, for H = 20, 60 and 200: taken against
  processed (saved, or named by the saver) and named at the quit (goal: none left unnamed).
- cycles: four hosts, each on a loopback address of its own, flood as in "flood", for 20 s
  alone, then while the script does 50 Stop/Start cycles, then 50 port changes (to another free
  port and back): the memory after the first cycle and the most after (goal within 64 MB), and
  each host's jobs arrive once and in order (goal 0 lost, 0 twice, 0 out of order), the losses
  by phase.
- wedge: on a fresh program each run, a host's connection A (127.0.70.1) sends an unfinished
  format and stays silent (or ends its stream); 0.3 s later its connection B sends "^XA^XZ~HS"
  8000 times and reads the answers; then host C (127.0.71.1) sends a label and "~HS". And the
  same with 8000 ordinary labels written one by one over three connections of A's host: the
  answers B got, C's answer and label (goal within 1 s each), and how soon all of A's and B's
  jobs were processed (goal all). Five runs each.
- leadwait: eight hosts stream 40 MB jobs side by side, so that the byte budget fills with parts
  of jobs; meanwhile a host sends 150 KB and ends its stream with its rest unread, and another's
  label and "~HS" then wait behind it. With the worker idle and busy: the answer, when the label
  is recorded, and whether everything is (goal all). Three runs each.
- stopbound: 200 hosts stream "^XA^FO0,0^GB10,10,10^FS^XZ~HI" each on one connection, reading
  the answers and connecting again when it ends: 20 s without changes, then Stop and Start every
  2 s, 10 times, then 10 port changes: the memory after each cycle (goal within 128 MB of its
  value after the first), then SIGTERM: taken against processed and named at the quit (goal none
  left unnamed).
- statuswait: forwarding to a raw printer busy 3 s a job, 12 one-job hosts each sending a label
  and "~HS", ending the stream and waiting for the close, again and again; another host asks
  "~HS" on a fresh connection every 0.5 s for 180 s, then Stop and Start, and 60 s more, beside a
  monitor that holds its connection: latencies (goal within 0.5 s, none over 1 s). Then one host
  holding 2000 idle connections while another asks 30 times.
- heldchanges: forwarding to a raw printer taking 30 ms a job, four hosts printing a label every
  0.1 s, eight monitors holding connections and asking "~HS" every 0.2 s (connecting again when
  one ends), a Stop/Start or a port change every 5 s for 2 minutes: p99 and the slowest answer
  (goal at most 100 ms), with the time since the last change. Two runs.
- stopquery: four processes ask "~HS" on fresh connections one after another while the script
  does a Stop/Start or a port change every second for 40 s: probes answered of those connected
  (goal all).
- web: a page served from another local port makes headless Chromium send to the print port:
  images whose address holds 8 KB, 64 KB and 1 MB of ZPL, a no-cors fetch POST and a text/plain
  form: labels printed (goal 0), and the refusals recorded with their reason.
- cups: a CUPS raw queue (socket://) in front of the print port, on a cupsd of the script's own:
  200 jobs printed with lp, each a label: recorded once each (goal 200). Needs cupsd, lpadmin and
  CUPS's socket backend (CUPS_SOCKET_BACKEND may name it).
- tls: Python's TLS client greets the print port with server names that hold "~HS" and "~DG"
  commands, and headless Chromium loads https:// images, a fetch and a wss:// socket from it:
  bytes answered (goal 0), refusals with the TLS reason (goal all), labels (goal 0).
- refusals: 200 labels printed with a history of 200, then 250 HTTP requests and 10 TLS greetings:
  printed jobs still in the history with their ZPL (goal 200), resend of the oldest, refusal rows
  (goal at most 20).
- polls: a monitor polling "~HS" every 0.2 s and 20 fresh connections sending only a query, then a
  label and "~HS" on one connection: jobs recorded (goal 1).
- pollsforwarded: 50 status polls and a label while forwarding to CUPS's ippeveprinter: jobs
  recorded (goal 1), failures (goal 0), documents at the printer (goal 1).
- ipv6: with listenAll on, the status and what ss shows listening, and 200 labels alternating ::1
  and 127.0.0.1: printed (goal 200), by source (goal 100 each, none named by a mapped address);
  with it off, ::1 refused."""
import multiprocessing, os, re, resource, socket, subprocess, sys, threading, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from program_memory import accepts, free_port, start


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


def ask_status(s):
    """Sends "~HS" on s and reads its answer (82 bytes): whether it all came before s's time-out."""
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
    return len(got) >= 82


def status_on_fresh_connection(port):
    start_t = time.monotonic()
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.settimeout(30)
        answered = ask_status(s)
    return time.monotonic() - start_t if answered else float("inf")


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
        # The probes' "~HS" alone make no jobs.
        ok = wait_until(lambda: call("Stats")["jobs"] - before >= n, 300)
        done.set()
        asked = collect(p, waits)
        slowest = max(asked) * 1000
        print(f"burst {run + 1}: ~HS on a fresh connection answered within {slowest:.1f} ms at the slowest "
              f"({len(asked)} asked; goal at most 50 ms: {'met' if slowest <= 50 else 'NOT met'}), "
              f"{call('Stats')['jobs'] - before} jobs recorded for {n}{'' if ok else ' (not all in 300 s)'}")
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
    # Jobs lost at the Stop never come: the wait ends once nothing more has come for a while.
    wait_settled(lambda: call("Stats")["jobs"] - before, 601, quiet=30, limit=600)
    wait_settled(lambda: len(saved_zpl(tmp, before)), call("Stats")["jobs"] - before, quiet=30, limit=300)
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


class Output:
    """What a started program writes on its standard output and error, read as it comes: a pipe
    nobody reads would stop the program once it is full."""

    def __init__(self, proc):
        self.lines, self.threads = [], []
        for stream in (proc.stdout, proc.stderr):
            t = threading.Thread(target=self._read, args=(stream,), daemon=True)
            t.start()
            self.threads.append(t)

    def _read(self, stream):
        for line in stream:
            self.lines.append(line.decode(errors="replace"))

    def text(self, wait=10):
        for t in self.threads:
            t.join(wait)
        return "".join(self.lines)


PROGRAM = None  # the program's path, for the cases that quit a program of their own


def fresh_program(limit_files=None):
    """A program of its own in a fresh account, saving every label and its ZPL: (process, port,
    call, folder, output). `limit_files` is the soft limit of open files it starts with."""
    def settings(s, tmp):
        os.makedirs(tmp + "/saved")
        s.update(saveDir=tmp + "/saved", historyLimit=10000, saveLabels=True, saveZPL=True)
    old = resource.getrlimit(resource.RLIMIT_NOFILE)
    if limit_files:
        resource.setrlimit(resource.RLIMIT_NOFILE, (limit_files, old[1]))
    try:
        proc, port, call, tmp = start(PROGRAM, settings)
    finally:
        resource.setrlimit(resource.RLIMIT_NOFILE, old)
    return proc, port, call, tmp, Output(proc)


def saving(call, on):
    call("UpdateSettings", [dict(call("Settings"), saveLabels=on, saveZPL=on)])


def last_job(call):
    return call("Stats")["jobs"]


def saved_texts(tmp, after, pattern):
    """The matches of the pattern in the saved ZPL of the jobs numbered above `after`, in job
    order: a list of (job id, match groups)."""
    out = []
    for job, f in saved_zpl(tmp, after):
        try:
            text = open(os.path.join(tmp, "saved", f), errors="replace").read()
        except OSError:
            continue
        out.extend((job, m) for m in re.findall(pattern, text))
    return out


def wait_settled(count, goal, quiet=5, limit=300):
    """Waits until count() reaches the goal, or has not changed for `quiet` seconds, or `limit`
    seconds have passed; the last count."""
    end = time.monotonic() + limit
    last, since = count(), time.monotonic()
    while last < goal and time.monotonic() < end and time.monotonic() - since < quiet:
        time.sleep(0.25)
        n = count()
        if n != last:
            last, since = n, time.monotonic()
    return last


def quit_count(proc, out, tmp, after, signal_at=None):
    """Quits the program with SIGTERM (now, or it has been sent at `signal_at`) and waits for it:
    (job ids processed: saved or named by the saver, jobs named by the quit's line, seconds the
    quit took, the line itself)."""
    t = signal_at or time.monotonic()
    if signal_at is None:
        proc.terminate()
    try:
        proc.wait(120)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    took = time.monotonic() - t
    text = out.text()
    ids = set()
    for f in os.listdir(tmp + "/saved"):
        m = re.match(r"label_.*_(\d+)(?:-\d+\.png|\.zpl)$", f)
        if m and int(m.group(1)) > after:
            ids.add(int(m.group(1)))
    # A job the saver could not write before the quit was processed: it has its number.
    ids.update(int(j) for j in re.findall(r"quit before saving job (\d+)'s files", text))
    # The count may be followed by more (a list per host, say): only the number is read.
    m = re.search(r"quit with (\d+) received jobs not processed[^\n]*", text)
    return ids, int(m.group(1)) if m else 0, took, m.group(0) if m else ""


def case_monitor(call, port, tmp):
    before = last_job(call)
    stop, waits = threading.Event(), []

    def monitor():
        with socket.create_connection(("127.0.0.1", port)) as s:
            s.settimeout(10)
            while not stop.wait(0.2):
                t = time.monotonic()
                answered = ask_status(s)
                waits.append(time.monotonic() - t if answered else float("inf"))
    m = threading.Thread(target=monitor)
    m.start()
    time.sleep(1)
    closed, seen, zpl = {}, {}, {}

    def look():
        for j in call("Jobs"):
            if j["id"] > before and j["id"] not in zpl:
                try:
                    zpl[j["id"]] = call("JobZPL", [j["id"]])
                except KeyError:  # trimmed from the history meanwhile: it held no label of ours
                    zpl[j["id"]] = ""
                for k in re.findall(r"monitor label (\d)", zpl[j["id"]]):
                    seen.setdefault(int(k), time.monotonic())
    for k in range(5):
        with socket.create_connection(("127.0.0.1", port)) as s:
            s.sendall(label(f"monitor label {k}"))
        closed[k] = time.monotonic()
        end = time.monotonic() + 0.4
        while time.monotonic() < end:
            look()
            time.sleep(0.02)
    end = closed[4] + 10
    while len(seen) < 5 and time.monotonic() < end:
        look()
        time.sleep(0.02)
    late = [f"{seen[k] - closed[k]:.2f} s" if k in seen else "not" for k in range(5)]
    within = sum(1 for k in seen if seen[k] - closed[k] <= 1.5)
    stop.set()
    m.join()
    print(f"a monitor polling ~HS every 0.2 s beside 5 one-label connections of the same host: "
          f"recorded after their close: {', '.join(late)} (goal each within 1.5 s: {within} of 5); "
          f"{len(seen)} of 5 within 10 s of the last close (goal 5); slowest ~HS answer to the monitor "
          f"{max(waits) * 1000:.0f} ms of {len(waits)}")
    # What the monitor held up comes once it has gone; the next case starts after it.
    gone = time.monotonic()
    wait_settled(lambda: (look(), len(seen))[1], 5, quiet=3, limit=30)
    if within < 5:
        print(f"  once the monitor closed: {len(seen)} of 5 recorded, the last "
              f"{max(seen.values(), default=gone) - gone:.2f} s after its close")
    time.sleep(1.5)


def open_files_limit(pid):
    for line in open(f"/proc/{pid}/limits"):
        if line.startswith("Max open files"):
            return " ".join(line.split()[3:5])
    return "?"


def wide_round(call, port, tmp, n, tag):
    """n connections at once, then a label on each and a half-close: (labels recorded, in all,
    (hosts whose connect or send failed, hosts reset by the program), connections the program had
    not closed, seconds to connect all). A host that closes at once never learns of a reset; the
    half-close lets the probe see it."""
    before = last_job(call)
    t = time.monotonic()
    socks, errors, resets = [], 0, 0
    for i in range(n):
        try:
            socks.append(socket.create_connection(("127.0.0.1", port), timeout=60))
        except OSError:
            errors += 1
            socks.append(None)
    connected = time.monotonic() - t
    for i, s in enumerate(socks):
        if s is None:
            continue
        try:
            s.sendall(label(f"wide {tag} {i}"))
            s.shutdown(socket.SHUT_WR)
        except OSError:
            errors += 1
            s.close()
            socks[i] = None
    pattern = rf"wide {tag} (\d+)"
    got = wait_settled(lambda: len(saved_texts(tmp, before, pattern)), n, quiet=15, limit=300)
    # The program closes each connection it has read to the end; a reset means it was closed
    # with bytes unread, a connection still open was not read to the end.
    open_left = 0
    for s in socks:
        if s is None:
            continue
        s.setblocking(False)
        try:
            if s.recv(1) == b"":
                pass
        except BlockingIOError:
            open_left += 1
        except OSError:
            resets += 1
        s.close()
    distinct = len({int(m) for _, m in saved_texts(tmp, before, pattern)})
    return distinct, got, (errors, resets), open_left, connected


def case_wide(call, port, tmp, pid):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    saving(call, True)
    print(f"wide: the program's open files limit (soft, hard): {open_files_limit(pid)}; the script's {hard}")
    for n in (500, 1000, 2000):
        distinct, got, errors, open_left, connected = wide_round(call, port, tmp, n, n)
        print(f"{n} connections opened at once (in {connected:.1f} s), then a label on each: {distinct} of {n} "
              f"recorded (goal {n}; {got} in all), hosts that failed to connect or send: {errors[0]}, reset by "
              f"the program: {errors[1]} (goal 0 each), not closed by the program: {open_left}")
    saving(call, False)
    proc, port2, call2, tmp2, out = fresh_program(limit_files=1024)
    print(f"wide: a program started with its open files limit at {open_files_limit(proc.pid)}")
    for n in (1000, 2000):
        distinct, got, errors, open_left, connected = wide_round(call2, port2, tmp2, n, f"low {n}")
        print(f"{n} connections at once to it: {distinct} of {n} recorded (goal {n}), hosts that failed to "
              f"connect or send: {errors[0]}, reset by the program: {errors[1]} (goal 0 each), not closed by the "
              f"program: {open_left}")
    quit_count(proc, out, tmp2, 0)


def stop_job(text):
    head = f"^XA^FO20,20^A0N,30,30^FD{text}^FS^FX".encode()
    return head + b"x" * (10_000 - len(head) - 3) + b"^XZ"


def send_quickly(port, n, tag):
    for i in range(n):
        with socket.create_connection(("127.0.0.1", port)) as s:
            s.sendall(stop_job(f"{tag} {i}"))


def case_stop(call, port, tmp):
    saving(call, True)
    for run in range(4):
        before = last_job(call)
        send_quickly(port, 600, f"stop run {run}")
        t = time.monotonic()
        call("Stop")
        stopped = time.monotonic() - t
        call("Start")
        pattern = rf"stop run {run} (\d+)"
        wait_settled(lambda: len(saved_texts(tmp, before, pattern)), 600, quiet=10)
        got = [int(m) for _, m in saved_texts(tmp, before, pattern)]
        print(f"Stop and Start right after 600 one-job connections of 10 KB, run {run + 1}: {len(set(got))} of 600 "
              f"recorded (goal 600), twice: {len(got) - len(set(got))}, out of order: {inversions(got)}, "
              f"Stop took {stopped:.2f} s")
    saving(call, False)
    proc, port2, call2, tmp2, out = fresh_program()
    send_quickly(port2, 600, "stop quit")
    ids, named, took, line = quit_count(proc, out, tmp2, 0)
    print(f"SIGTERM right after 600 one-job connections: {len(ids)} processed (saved or named by the saver) + "
          f"{named} named in the quit's line = {len(ids) + named} (goal 600); the quit took {took:.1f} s"
          f"{'; ' + repr(line) if line else ''}")


def host_socket(address):
    """A socket bound to a loopback address of its own, as a host's. Its port is chosen at the
    connect, where the peer is known, so that a host in a tight loop gets ports in TIME_WAIT again
    instead of running out of them."""
    s = socket.socket()
    s.setsockopt(socket.IPPROTO_IP, getattr(socket, "IP_BIND_ADDRESS_NO_PORT", 24), 1)
    s.bind((address, 0))
    return s


HANDOVER = b"^XA^FO0,0^GB10,10,10^FS^XZ~HI"


def stream_hosts(port, taken, stop_sending, ended):
    """Each host, on a loopback address of its own, streams HANDOVER and reads the answers until
    its connection ends, on one task with non-blocking sockets, counting in taken[host] the
    answers ("~HI" answered, each a job the program took). Sets `ended` when every connection has
    ended."""
    import selectors
    sel = selectors.DefaultSelector()
    block = HANDOVER * (70_000 // len(HANDOVER) + 1)
    view, pos = memoryview(block), {}
    for h in range(len(taken)):
        s = host_socket(f"127.0.0.{h + 2}")
        s.connect(("127.0.0.1", port))
        s.setblocking(False)
        pos[s] = 0
        sel.register(s, selectors.EVENT_READ | selectors.EVENT_WRITE, h)
    while sel.get_map():
        for key, ev in sel.select(1):
            s, h = key.fileobj, key.data
            try:
                if ev & selectors.EVENT_READ:
                    b = s.recv(65536)
                    if not b:
                        raise ConnectionResetError
                    taken[h] += b.count(b"\x03")
                if ev & selectors.EVENT_WRITE:
                    if stop_sending.is_set():
                        sel.modify(s, selectors.EVENT_READ, h)
                    else:
                        n = s.send(view[pos[s]:pos[s] + 65536])
                        pos[s] = (pos[s] + n) % len(HANDOVER)
            except (BlockingIOError, InterruptedError):
                pass
            except OSError:
                sel.unregister(s)
                s.close()
    ended.set()


def case_handover(call, port, tmp):
    for hosts in (20, 60, 200):
        for how in ("Stop, then SIGTERM 0.5 s later", "SIGTERM"):
            proc, port2, call2, tmp2, out = fresh_program()
            stop_sending, ended, answers = threading.Event(), threading.Event(), [0] * hosts
            t = threading.Thread(target=stream_hosts, args=(port2, answers, stop_sending, ended))
            t.start()
            time.sleep(10)
            stopped = ""
            if how.startswith("Stop"):
                t0 = time.monotonic()
                call2("Stop")
                stopped = f", Stop took {time.monotonic() - t0:.2f} s"
                time.sleep(0.5)
            signal_at = time.monotonic()
            proc.terminate()
            ids, named, took, line = quit_count(proc, out, tmp2, 0, signal_at)
            # A host whose connection the quit left open stops sending.
            stop_sending.set()
            t.join(60)
            taken = sum(answers)
            left = taken - len(ids) - named
            print(f"{hosts} hosts streaming label and ~HI for 10 s, then {how}: taken {taken}, processed {len(ids)}, "
                  f"named at quit {named}: taken - processed - named = {left} (goal 0 or below: a host's unfinished "
                  f"tail is one more job){stopped}; the quit took {took:.1f} s"
                  f"{'' if ended.is_set() else '; connections still open after the quit'}")


def case_cycles(call, port, tmp, pid):
    saving(call, True)
    before = last_job(call)
    stop, sent, unsure = threading.Event(), [0] * 4, [set() for _ in range(4)]

    def host(h):
        while not stop.is_set():
            s = host_socket(f"127.0.0.{h + 2}")
            try:
                s.settimeout(30)
                s.connect(("127.0.0.1", port))
            except OSError:
                s.close()
                time.sleep(0.005)  # the port is away: it comes back
                continue
            try:
                s.sendall(label(f"cycles {h} {sent[h]}"))
            except OSError:
                unsure[h].add(sent[h])  # maybe taken, maybe not
            s.close()
            sent[h] += 1
    hosts = [threading.Thread(target=host, args=(h,)) for h in range(4)]
    for h in hosts:
        h.start()
    rss, phase = [], [""]

    def watch():
        while not stop.is_set():
            rss.append((phase[0], rss_mb(pid)))
            time.sleep(0.25)
    w = threading.Thread(target=watch)
    w.start()
    # The same flood without cycles first, for comparison: where each phase's serials begin.
    starts, figures = [("no cycles", [0] * 4)], []
    time.sleep(3)
    first = rss_mb(pid)
    phase[0] = "no cycles"
    time.sleep(20)
    most = max(v for p, v in rss if p == "no cycles")
    figures.append(f"without cycles for 20 s: {first:.0f} MB at 3 s, {most:.0f} MB at most after")
    for name in ("Stop/Start", "port change"):
        starts.append((name, list(sent)))
        took = []
        for c in range(50):
            t = time.monotonic()
            if name == "Stop/Start":
                call("Stop")
                call("Start")
            else:
                call("UpdateSettings", [dict(call("Settings"), port=free_port())])
                call("UpdateSettings", [dict(call("Settings"), port=port)])
            took.append(time.monotonic() - t)
            time.sleep(0.5)
            if c == 0:
                first = rss_mb(pid)
                phase[0] = name
        most = max(v for p, v in rss if p == name)
        figures.append(f"{name}: {first:.0f} MB after the first cycle, {most:.0f} MB at most after "
                       f"(+{most - first:.0f} MB, goal within 64 MB), the slowest cycle {max(took):.1f} s")
    stop.set()
    for h in hosts:
        h.join()
    w.join()
    total = sum(sent)
    wait_settled(lambda: len(saved_zpl(tmp, before)), total, quiet=20, limit=900)
    # Every job the program recorded has its file: a serial missing from the files is a job lost.
    recorded, files = last_job(call) - before, len(saved_zpl(tmp, before))
    got = [[] for _ in range(4)]
    for _, (h, i) in saved_texts(tmp, before, r"cycles (\d) (\d+)"):
        got[int(h)].append(int(i))
    lost, twice, disorder = {name: 0 for name, _ in starts}, 0, 0
    for h in range(4):
        seq = got[h]
        have = set(seq)
        for k, (name, at) in enumerate(starts):
            end = starts[k + 1][1][h] if k + 1 < len(starts) else sent[h]
            lost[name] += sum(1 for i in range(at[h], end) if i not in have and i not in unsure[h])
        twice += len(seq) - len(have)
        top = -1
        for i in seq:
            if i < top:
                disorder += 1
            top = max(top, i)
    saving(call, False)
    print(f"a flood of 4 hosts, then 50 Stop/Start cycles and 50 port changes and back under it: "
          f"{'; '.join(figures)}; {total} sent, {recorded} jobs recorded ({files} saved files, "
          f"{sum(len(g) for g in got)} labels found in them): lost "
          f"{', '.join(f'{n} {lost[n]}' for n, _ in starts)}, twice {twice}, out of order {disorder} "
          f"(goal 0 each; {sum(len(u) for u in unsure)} whose send failed not counted)")


# ---- the port's bounds, waits and answers through stops ------------------------------------------

def hs_answers(data):
    """How many whole "~HS" answers (three lines, each STX ... ETX) the bytes hold."""
    return data.count(b"\x03") // 3


def percentile(values, p):
    v = sorted(values)
    return v[min(len(v) - 1, int(len(v) * p))] if v else float("nan")


def quietly_quit(proc):
    proc.terminate()
    try:
        proc.wait(120)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def converse(socks, sends, secs, enough=lambda got: True, sent=None, chunk=1 << 20):
    """Sends sends[i] on socks[i] (made non-blocking), at most `chunk` bytes a write, while
    reading what comes back on each, until everything is sent and enough(bytes back) holds for
    each, or its connection ends, or `secs` pass: the bytes each got back, the bytes each sent
    (kept in `sent` as it goes, when given), and whether each ended."""
    import selectors
    sel = selectors.DefaultSelector()
    got, ended = [b""] * len(socks), [False] * len(socks)
    sent = sent if sent is not None else [0] * len(socks)
    for i, s in enumerate(socks):
        s.setblocking(False)
        sel.register(s, selectors.EVENT_READ | selectors.EVENT_WRITE, i)
    views = [memoryview(d) for d in sends]
    end = time.monotonic() + secs
    while time.monotonic() < end:
        if all(ended[i] or (sent[i] == len(sends[i]) and enough(got[i])) for i in range(len(socks))):
            break
        for key, ev in sel.select(0.1):
            s, i = key.fileobj, key.data
            try:
                if ev & selectors.EVENT_READ:
                    b = s.recv(1 << 20)
                    if not b:
                        raise ConnectionResetError
                    got[i] += b
                if ev & selectors.EVENT_WRITE:
                    if sent[i] < len(sends[i]):
                        sent[i] += s.send(views[i][sent[i]:sent[i] + chunk])
                    else:
                        sel.modify(s, selectors.EVENT_READ, i)
            except (BlockingIOError, InterruptedError):
                pass
            except OSError:
                ended[i] = True
                sel.unregister(s)
    sel.close()
    for s in socks:
        s.setblocking(True)
    return got, sent, ended


def connect_from(address, port, timeout=10):
    s = host_socket(address)
    s.settimeout(timeout)
    s.connect(("127.0.0.1", port))
    return s


def wait_polling(pred, secs, every=0.05):
    """wait_until for a question that costs the program a call: asked every `every` seconds."""
    end = time.monotonic() + secs
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(every)
    return pred()


def recorded_from(call, address, labelled=True):
    """Whether the history holds a job of the host at `address` (one with a label, if asked)."""
    return any(j["source"].startswith(address + ":") and (j["labels"] > 0 or not labelled) for j in call("Jobs"))


def answer_and_print(call, port, address, text):
    """A host sends a label and "~HS" on a fresh connection: (seconds to the answer, seconds until
    its label is recorded; inf for never within 30 s). The connection is left open."""
    s = connect_from(address, port)
    t = time.monotonic()
    s.sendall(label(text) + b"~HS")
    s.settimeout(30)
    answered = ask_status_reply(s)
    answer_t = time.monotonic() - t if answered else float("inf")
    printed = wait_polling(lambda: recorded_from(call, address), 30)
    printed_t = time.monotonic() - t if printed else float("inf")
    return answer_t, printed_t, s


def ask_status_reply(s):
    """Reads one "~HS" answer (82 bytes) already asked for on s."""
    got = b""
    try:
        while len(got) < 82:
            b = s.recv(100)
            if not b:
                break
            got += b
    except OSError:
        pass
    return len(got) >= 82


WEDGE_OPEN = b"^XA^FO10,10^A0N,20,20^FDunfinished"


def wedge_run(variant):
    """One run of the wedge recipe on a fresh program: a dict of its figures."""
    proc, port, call, tmp, out = fresh_program()
    saving(call, False)
    try:
        a = connect_from("127.0.70.1", port)
        a.sendall(WEDGE_OPEN)
        if variant == "A ends its stream":
            a.shutdown(socket.SHUT_WR)
        time.sleep(0.3)
        if variant == "labels over three connections":
            # Written one by one, as a driver writes them.
            n = [2667, 2667, 2666]
            sends = [b"".join(label(f"wedge {k} {i:04}") for i in range(n[k])) for k in range(3)]
            want, chunk, count = (lambda got: True), len(label("wedge 0 0000")), "labels"
        else:
            n = [8000]
            sends = [b"^XA^XZ~HS" * 8000]
            want, chunk, count = (lambda got: hs_answers(got) >= 8000), 1 << 20, "jobs"
        bs = [connect_from("127.0.70.1", port) for _ in n]
        t0 = time.monotonic()
        reached, watching = [float("inf")], threading.Event()

        def watch():
            # When A's job and B's 8,000 have all been processed.
            while not watching.is_set():
                if call("Stats")[count] >= 1 + sum(n):
                    reached[0] = time.monotonic() - t0
                    return
                time.sleep(0.05)
        w = threading.Thread(target=watch)
        w.start()
        got, sent, ended = converse(bs, sends, 30, want, chunk=chunk)
        b_t = time.monotonic() - t0
        answers = sum(hs_answers(g) for g in got)
        jobs_then = last_job(call)
        answer_t, printed_t, c = answer_and_print(call, port, "127.0.71.1", "wedge C")
        # A's job, B's 8,000 and the "~HS" after B's last, C's label and its own "~HS"; or the
        # labels of A, of the three and of C.
        goal = 1 + sum(n) + 1 + 2 if count == "jobs" else 1 + sum(n) + 1
        wait_settled(lambda: call("Stats")[count], goal, quiet=10, limit=60)
        watching.set()
        w.join()
        st = call("Stats")
        if reached[0] == float("inf") and st[count] >= 1 + sum(n):
            reached[0] = time.monotonic() - t0  # reached between the watcher's last look and its end
        for s in bs + [a, c]:
            s.close()
        return dict(sent=sum(sent) == sum(len(x) for x in sends), answers=answers, b_t=b_t, jobs_then=jobs_then,
                    answer_t=answer_t, printed_t=printed_t, jobs=st["jobs"], labels=st["labels"], goal=goal,
                    all_t=reached[0], n=sum(n), count=count)
    finally:
        quietly_quit(proc)


def case_wedge(call, port, tmp):
    for variant in ("A silent", "A ends its stream", "labels over three connections"):
        for run in range(5):
            f = wedge_run(variant)
            print(f"wedge ({variant}), run {run + 1}: B sent all: {f['sent']}, "
                  + (f"~HS answers to B {f['answers']} of 8000, " if f['count'] == "jobs" else "")
                  + f"jobs recorded when B was through ({f['b_t']:.1f} s) {f['jobs_then']}; C's ~HS answered in "
                  f"{f['answer_t'] * 1000:.1f} ms, its label recorded in {f['printed_t'] * 1000:.0f} ms (goal within "
                  f"1000 ms each); {f['jobs']} jobs and {f['labels']} labels recorded (goal {f['goal']} {f['count']}), "
                  f"A's and B's {1 + f['n']} {f['count']} within {f['all_t']:.2f} s of B's start")


def lead_job(text, size):
    head = f"^XA^FO20,20^A0N,30,30^FD{text}^FS^FX".encode()
    return head + b"x" * (size - len(head) - 3) + b"^XZ"


def case_leadwait(call, port, tmp):
    """Eight hosts stream two jobs of 40 MB each, read as far as one another (one read a
    connection a turn), so that the byte budget fills with parts of jobs; while they do, a host
    sends a job of 150 KB and ends its stream, its rest unread, and a last host's label and "~HS"
    then wait behind it (it ended first). With the worker idle, and with the worker busy for some
    seconds (800 slow labels from another host), so that the intake is full and jobs wait in the
    port."""
    for busy in (False, True):
        for run in range(3):
            proc, port2, call2, tmp2, out = fresh_program()
            saving(call2, False)
            try:
                base = rss_mb(proc.pid)
                peak, done = [base], threading.Event()

                def watch():
                    while not done.is_set():
                        peak[0] = max(peak[0], rss_mb(proc.pid))
                        time.sleep(0.05)
                w = threading.Thread(target=watch)
                w.start()
                before = call2("Stats")["labels"]
                if busy:
                    # Its host waits while its jobs do: it sends from a thread of its own.
                    slow = connect_from("127.0.72.100", port2)
                    slow.settimeout(None)
                    threading.Thread(target=slow.sendall, daemon=True,
                                     args=(b"".join(slow_label(f"lead busy {i}") for i in range(800)),)).start()
                    time.sleep(0.3)
                streams = [connect_from(f"127.0.72.{k + 1}", port2) for k in range(8)]
                sends = [lead_job(f"lead {k} 0", 40 << 20) + lead_job(f"lead {k} 1", 40 << 20) for k in range(8)]
                result, progress = {}, [0] * 8
                t0 = time.monotonic()
                th = threading.Thread(target=lambda: result.update(r=converse(streams, sends, 300, sent=progress)))
                th.start()
                time.sleep(1.0 if busy else 0.3)
                at_e = sum(progress)
                e = connect_from("127.0.73.1", port2)
                e.setblocking(False)
                job = lead_job("lead E", 150_000)
                try:
                    e_sent = e.send(job)
                except BlockingIOError:
                    e_sent = 0
                e.setblocking(True)
                if e_sent == len(job):
                    e.shutdown(socket.SHUT_WR)
                time.sleep(0.2)
                answer_t, printed_t, f = answer_and_print(call2, port2, "127.0.74.1", "lead F")
                e_t = recorded_from(call2, "127.0.73.1")
                th.join()
                streamed_t = time.monotonic() - t0
                got, sent, ended = result["r"]
                goal = 16 + 1 + 1 + (800 if busy else 0)
                n = wait_settled(lambda: call2("Stats")["labels"] - before, goal, quiet=10, limit=120)
                settled_t = time.monotonic() - t0
                done.set()
                w.join()
                streamed = sum(sent) == sum(len(x) for x in sends)
                print(f"lead, worker {'busy' if busy else 'idle'}, run {run + 1}: when E came the 8 hosts had sent "
                      f"{at_e / 2**20:.0f} MiB; E sent {e_sent} of {len(job)} bytes and "
                      f"{'ended' if e_sent == len(job) else 'did NOT end'} its stream; F's ~HS answered in "
                      f"{answer_t * 1000:.0f} ms, its label recorded {printed_t:.2f} s after its send (E's job recorded "
                      f"by then: {e_t}); the 8 hosts sent all 640 MiB: {streamed}, in {streamed_t:.1f} s; labels recorded "
                      f"{n} of {goal}, {settled_t:.1f} s after the streams began; memory grew {peak[0] - base:.0f} MB at "
                      f"most")
                for s in streams + [e, f] + ([slow] if busy else []):
                    s.close()
            finally:
                done.set()
                quietly_quit(proc)


def reconnecting_streams(port, taken, stop_sending, quit_, first):
    """As stream_hosts, but a host whose connection ends connects again (to port[0], which the
    script changes), until `quit_`; `first` is the loopback address number of host 0."""
    import errno, selectors
    sel = selectors.DefaultSelector()
    block = HANDOVER * (70_000 // len(HANDOVER) + 1)
    view, pos, connecting, retry = memoryview(block), {}, set(), []

    def dial(h):
        s = host_socket(f"127.0.{first + h // 250}.{h % 250 + 2}")
        s.setblocking(False)
        err = s.connect_ex(("127.0.0.1", port[0]))
        if err not in (0, errno.EINPROGRESS):
            s.close()
            retry.append((time.monotonic() + 0.02, h))
            return
        pos[s] = 0
        connecting.add(s)
        sel.register(s, selectors.EVENT_WRITE, h)
    for h in range(len(taken)):
        dial(h)
    while not quit_.is_set():
        now = time.monotonic()
        for at, h in [r for r in retry if r[0] <= now]:
            retry.remove((at, h))
            dial(h)
        for key, ev in sel.select(0.02):
            s, h = key.fileobj, key.data
            try:
                if s in connecting:
                    err = s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
                    if err:
                        raise ConnectionRefusedError
                    connecting.discard(s)
                    sel.modify(s, selectors.EVENT_READ | selectors.EVENT_WRITE, h)
                    continue
                if ev & selectors.EVENT_READ:
                    b = s.recv(65536)
                    if not b:
                        raise ConnectionResetError
                    taken[h] += b.count(b"\x03")
                if ev & selectors.EVENT_WRITE:
                    if stop_sending.is_set():
                        sel.modify(s, selectors.EVENT_READ, h)
                    else:
                        n = s.send(view[pos[s]:pos[s] + 65536])
                        pos[s] = (pos[s] + n) % len(HANDOVER)
            except (BlockingIOError, InterruptedError):
                pass
            except OSError:
                connecting.discard(s)
                sel.unregister(s)
                s.close()
                if not stop_sending.is_set():
                    retry.append((time.monotonic() + 0.005, h))
    for key in list(sel.get_map().values()):
        key.fileobj.close()


def case_stopbound(call, port, tmp):
    """200 hosts stream a label and "~HI" each on one connection, reading the answers, 20 s
    without changes, then 10 Stop/Start cycles 2 s apart, then 10 port changes 2 s apart (a host
    whose connection ends connects again, to the port in force); then SIGTERM."""
    hosts = 200
    proc, port2, call2, tmp2, out = fresh_program()
    try:
        taken, stop_sending, quit_ = [0] * hosts, threading.Event(), threading.Event()
        where = [port2]
        t = threading.Thread(target=reconnecting_streams, args=(where, taken, stop_sending, quit_, 0))
        t.start()
        rss, phase = [], ["no changes"]

        def watch():
            while proc.poll() is None:
                try:
                    rss.append((phase[0], rss_mb(proc.pid)))
                except OSError:
                    return
                time.sleep(0.25)
        w = threading.Thread(target=watch)
        w.start()
        control = []
        for s in range(20):
            time.sleep(1)
            control.append(rss_mb(proc.pid))
        print(f"200 streaming hosts without changes: RSS {control[2]:.0f} MB at 3 s, {control[-1]:.0f} MB at 20 s, "
              f"{max(v for p, v in rss if p == 'no changes'):.0f} MB at most; taken so far {sum(taken)}")
        other = free_port()
        for name in ("Stop/Start", "port change"):
            after, took = [], []
            for c in range(10):
                phase[0] = f"{name} {c + 1}"
                t0 = time.monotonic()
                if name == "Stop/Start":
                    call2("Stop")
                    call2("Start")
                else:
                    where[0] = other if where[0] == port2 else port2
                    call2("UpdateSettings", [dict(call2("Settings"), port=where[0])])
                took.append(time.monotonic() - t0)
                time.sleep(max(0.0, 2 - (time.monotonic() - t0)))
                after.append(rss_mb(proc.pid))
            most = max(v for p, v in rss if p.startswith(name))
            print(f"{name} every 2 s, 10 times: RSS after each {', '.join(f'{v:.0f}' for v in after)} MB; "
                  f"{most:.0f} MB at most; the most after the first cycle minus after the first: "
                  f"{max(after[1:]) - after[0]:+.0f} MB (goal within 128 MB); slowest call {max(took):.2f} s; "
                  f"taken so far {sum(taken)}")
        phase[0] = "quit"
        signal_at = time.monotonic()
        proc.terminate()
        ids, named, took, line = quit_count(proc, out, tmp2, 0, signal_at)
        stop_sending.set()
        quit_.set()
        t.join(60)
        w.join()
        left = sum(taken) - len(ids) - named
        print(f"then SIGTERM: taken {sum(taken)}, processed {len(ids)}, named at quit {named} (what the hosts had "
              f"delivered is read whole at a quit): taken - processed - named = {left} (goal 0 or below); the quit "
              f"took {took:.1f} s, RSS at most {max([v for p, v in rss if p == 'quit'] or [0]):.0f} MB during it")
    finally:
        quietly_quit(proc)
        import shutil
        shutil.rmtree(tmp2, ignore_errors=True)


def status_prober(port, done, waits, every, address, limit=30):
    """A host at `address` asks "~HS" on a fresh connection every `every` seconds until `done`:
    puts (when, seconds to the answer; inf for none within `limit`, None for a refused connect)."""
    while not done.is_set():
        t = time.monotonic()
        try:
            s = host_socket(address)
            s.settimeout(limit)
            s.connect(("127.0.0.1", port.value))
        except OSError:
            s.close()
            waits.put((t, None))
            time.sleep(every)
            continue
        try:
            answered = ask_status(s)
        except OSError:
            answered = False
        s.close()
        waits.put((t, time.monotonic() - t if answered else float("inf")))
        time.sleep(max(0.0, every - (time.monotonic() - t)))


def held_monitor(port, done, waits, every, address, limit=30):
    """A host at `address` holds a connection and asks "~HS" on it every `every` seconds,
    connecting again when it ends: puts (when, seconds to the answer or inf, whether the
    connection was new)."""
    s, new = None, True
    while not done.is_set():
        t = time.monotonic()
        if s is None:
            try:
                s = host_socket(address)
                s.settimeout(limit)
                s.connect(("127.0.0.1", port.value))
                new = True
            except OSError:
                s.close()
                s = None
                time.sleep(0.02)
                continue
        try:
            answered = ask_status(s)
        except OSError:
            answered = False
        waits.put((t, time.monotonic() - t if answered else float("inf"), new))
        new = False
        if not answered:
            s.close()
            s = None
        time.sleep(max(0.0, every - (time.monotonic() - t)))


def latency_line(waits):
    got = [w for w in waits if w is not None]
    if not got:
        return "no probe connected"
    fin = [w for w in got if w != float("inf")]
    return (f"{len(got)} probes, max {max(got) * 1000:.0f} ms, p99 {percentile(got, 0.99) * 1000:.0f} ms, "
            f"median {percentile(fin, 0.5) * 1000:.1f} ms, over 0.5 s {sum(1 for w in got if w > 0.5)}, over 1 s "
            f"{sum(1 for w in got if w > 1)}, unanswered {len(got) - len(fin)}"
            f"{'' if len(got) == len(waits) else f' ({len(waits) - len(got)} connects refused)'}")


def one_job_driver(port, address, tag, stop, sent):
    """A host that sends a label and "~HS" on a connection of its own, ends its stream and waits
    for the close, as a driver does, again and again until `stop`."""
    while not stop.is_set():
        try:
            s = host_socket(address)
            s.settimeout(600)
            s.connect(("127.0.0.1", port))
            s.sendall(label(f"{tag} {sent[0]}") + b"~HS")
            s.shutdown(socket.SHUT_WR)
            while s.recv(4096):
                pass
            sent[0] += 1
        except OSError:
            time.sleep(0.05)
        finally:
            s.close()


def case_statuswait(call, port, tmp):
    from probe_peers import RawPrinter
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192), hard))
    ctx = multiprocessing.get_context("fork")
    # Forwarding to a raw printer busy 3 s a job, 12 one-job hosts.
    proc, port2, call2, tmp2, out = fresh_program()
    saving(call2, False)
    printer = RawPrinter(one_at_a_time=True, busy=3.0)
    p = call2("SavePrinter", [{"printerName": "Slow", "ipAddress": "127.0.0.1", "printerPort": printer.port,
                               "printerType": "ZPL"}])
    call2("UpdateSettings", [dict(call2("Settings"), mode="forward", forwardPrinterID=p["printerID"])])
    try:
        shared = ctx.Value("i", port2)
        done, waits_q, held_q = ctx.Event(), ctx.Queue(), ctx.Queue()
        probes = ctx.Process(target=status_prober, args=(shared, done, waits_q, 0.5, "127.0.76.1"))
        monitor = ctx.Process(target=held_monitor, args=(shared, done, held_q, 0.5, "127.0.76.2"))
        probes.start()
        monitor.start()
        start_t = time.monotonic()
        stop, sent = threading.Event(), [[0] for _ in range(12)]
        drivers = [threading.Thread(target=one_job_driver, args=(port2, f"127.0.75.{k + 1}", f"status4 {k}", stop,
                                                                 sent[k])) for k in range(12)]
        for d in drivers:
            d.start()
        time.sleep(180)
        stop_t = time.monotonic()
        call2("Stop")
        call2("Start")
        time.sleep(60)
        done.set()
        asked, held = collect(probes, waits_q), collect(monitor, held_q)
        stop.set()
        before_stop = [w for t, w in asked if t < stop_t]
        late = [w for t, w in asked if start_t + 30 <= t < stop_t]
        after = [w for t, w in asked if t >= stop_t]
        print(f"status beside 12 one-job hosts forwarding to a printer busy 3 s a job: ~HS on a fresh connection "
              f"every 0.5 s for 180 s: {latency_line(before_stop)}; from 30 s on: {latency_line(late)}")
        print(f"  after Stop and Start, 60 s: {latency_line(after)}")
        print(f"  a held monitor asking every 0.5 s: before the Stop {latency_line([w for t, w, n in held if t < stop_t])}; "
              f"after {latency_line([w for t, w, n in held if t >= stop_t])} "
              f"(its first after reconnecting: {[round(w, 3) for t, w, n in held if t >= stop_t and n][:3]})")
        print(f"  the hosts sent {sum(s[0] for s in sent)} jobs whose close they saw; the printer took "
              f"{printer.count()}; jobs recorded {last_job(call2)}")
        # The drivers still waiting for their closes are let go by the quit.
        ids, named, took, line = quit_count(proc, out, tmp2, 0)
        for d in drivers:
            d.join(30)
        print(f"  quit: {line!r}")
    finally:
        quietly_quit(proc)
        printer.close()
    # One host holding 2,000 idle connections; another host asks.
    proc, port2, call2, tmp2, out = fresh_program()
    try:
        idle = []
        for i in range(2000):
            s = host_socket("127.0.77.1")
            s.setblocking(False)
            s.connect_ex(("127.0.0.1", port2))
            idle.append(s)
        time.sleep(3)
        shared = ctx.Value("i", port2)
        done, waits_q = ctx.Event(), ctx.Queue()
        probes = ctx.Process(target=status_prober, args=(shared, done, waits_q, 0.5, "127.0.78.1"))
        probes.start()
        time.sleep(15)
        done.set()
        asked = [w for t, w in collect(probes, waits_q)]
        print(f"one host holding 2000 idle connections, another's ~HS on a fresh connection every 0.5 s: "
              f"{latency_line(asked[:30])}")
        for s in idle:
            s.close()
    finally:
        quietly_quit(proc)


def held_monitors(port, done, waits, every, addresses):
    """Hosts at `addresses` each hold a connection and ask "~HS" on it every `every` seconds,
    on one task with non-blocking sockets, connecting again (to port.value) when one ends: puts
    (when asked, seconds to the answer) for each answer and (when asked, None) for an ask whose
    connection ended unanswered."""
    import errno, selectors
    sel = selectors.DefaultSelector()
    state = {}  # socket: [host, asked at or 0, bytes of the answer so far, connecting]

    def dial(h):
        s = host_socket(addresses[h])
        s.setblocking(False)
        if s.connect_ex(("127.0.0.1", port.value)) not in (0, errno.EINPROGRESS):
            s.close()
            return False
        state[s] = [h, 0.0, b"", True, time.monotonic()]
        sel.register(s, selectors.EVENT_WRITE)
        return True
    pending = list(range(len(addresses)))
    while not done.is_set():
        pending = [h for h in pending if not dial(h)]
        now = time.monotonic()
        for s, st in list(state.items()):
            if not st[3] and st[1] == 0 and now - st[4] >= every:
                try:
                    s.send(b"~HS")
                    st[1], st[4] = now, now
                except OSError:
                    pass
        for key, ev in sel.select(0.01):
            s = key.fileobj
            st = state[s]
            try:
                if st[3]:
                    if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR):
                        raise ConnectionRefusedError
                    st[3] = False
                    sel.modify(s, selectors.EVENT_READ)
                    continue
                b = s.recv(4096)
                if not b:
                    raise ConnectionResetError
                st[2] += b
                if len(st[2]) >= 82:
                    waits.put((st[1], time.monotonic() - st[1]))
                    st[1], st[2] = 0.0, st[2][82:]
            except (BlockingIOError, InterruptedError):
                pass
            except OSError:
                if st[1]:
                    waits.put((st[1], None))
                sel.unregister(s)
                s.close()
                del state[s]
                pending.append(st[0])
        if pending:
            time.sleep(0.005)


def label_every(port, address, tag, every, stop, sent):
    """A host that prints a label on a connection of its own every `every` seconds (to port[0])."""
    while not stop.wait(every):
        try:
            s = host_socket(address)
            s.settimeout(10)
            s.connect(("127.0.0.1", port[0]))
            s.sendall(label(f"{tag} {sent[0]}"))
            s.close()
            sent[0] += 1
        except OSError:
            s.close()


def change_every(call, port, other, every, secs, where):
    """Stop/Start and a port change in turn every `every` seconds for `secs`: when each came."""
    changes, end = [], time.monotonic() + secs
    while time.monotonic() < end:
        time.sleep(every)
        t = time.monotonic()
        if len(changes) % 2 == 0:
            call("Stop")
            call("Start")
            changes.append((t, "Stop/Start", time.monotonic() - t))
        else:
            nxt = other if where[0] == port else port
            where[0] = nxt
            where[1].value = nxt
            call("UpdateSettings", [dict(call("Settings"), port=nxt)])
            changes.append((t, "port change", time.monotonic() - t))
    return changes


def case_heldchanges(call, port, tmp):
    from probe_peers import RawPrinter
    ctx = multiprocessing.get_context("fork")
    for run in range(2):
        proc, port2, call2, tmp2, out = fresh_program()
        saving(call2, False)
        printer = RawPrinter(one_at_a_time=True, busy=0.03)
        p = call2("SavePrinter", [{"printerName": "Raw", "ipAddress": "127.0.0.1", "printerPort": printer.port,
                                   "printerType": "ZPL"}])
        call2("UpdateSettings", [dict(call2("Settings"), mode="forward", forwardPrinterID=p["printerID"])])
        try:
            shared = ctx.Value("i", port2)
            where = [port2, shared]
            done, q = ctx.Event(), ctx.Queue()
            mon = ctx.Process(target=held_monitors, args=(shared, done, q, 0.2, [f"127.0.80.{k + 1}" for k in range(8)]))
            mon.start()
            stop, sent = threading.Event(), [[0] for _ in range(4)]
            hosts = [threading.Thread(target=label_every, args=(where, f"127.0.79.{k + 1}", f"held5 {k}", 0.1, stop,
                                                                sent[k])) for k in range(4)]
            for h in hosts:
                h.start()
            time.sleep(2)
            changes = change_every(call2, port2, free_port(), 5, 120, where)
            time.sleep(3)
            done.set()
            got = collect(mon, q)
            stop.set()
            for h in hosts:
                h.join()
            waits = [w for t, w in got if w is not None]
            lost = [t for t, w in got if w is None]

            def since_change(t):
                prior = [c for c in changes if c[0] <= t]
                return f"{t - prior[-1][0]:.1f} s after a {prior[-1][1]}" if prior else "before the changes"
            slowest = sorted(((w, t) for t, w in got if w is not None), reverse=True)[:5]
            printed = wait_settled(lambda: printer.count(), sum(s[0] for s in sent), quiet=10, limit=120)
            print(f"held monitors during changes, run {run + 1}: 8 monitors asking ~HS every 0.2 s beside 4 hosts "
                  f"printing every 0.1 s, forwarded to a raw printer taking 30 ms a job, {len(changes)} changes 5 s "
                  f"apart: {len(waits)} answers, p99 {percentile(waits, 0.99) * 1000:.0f} ms, max "
                  f"{max(waits) * 1000:.0f} ms (goal at most 100 ms), over 100 ms {sum(1 for w in waits if w > 0.1)}; "
                  f"asks whose connection ended unanswered {len(lost)}; slowest: "
                  f"{', '.join(f'{w * 1000:.0f} ms {since_change(t)}' for w, t in slowest)}; slowest change "
                  f"{max(c[2] for c in changes):.2f} s; {sum(s[0] for s in sent)} labels sent, {printed} printed")
        finally:
            quietly_quit(proc)
            printer.close()


def stop_prober(port, done, out, gap):
    """Fresh connections asking "~HS" one after another until `done`: puts (when connected,
    outcome, seconds from the ask to the outcome) with the outcome "answered", "end" (closed
    without the answer), "reset", "timeout" or "refused" (no connection)."""
    while not done.is_set():
        t = time.monotonic()
        s = socket.socket()
        s.settimeout(5)
        try:
            s.connect(("127.0.0.1", port.value))
        except OSError:
            s.close()
            out.put((t, "refused", 0.0))
            time.sleep(gap)
            continue
        got, what = b"", "end"
        try:
            s.sendall(b"~HS")
            while len(got) < 82:
                b = s.recv(100)
                if not b:
                    break
                got += b
            if len(got) >= 82:
                what = "answered"
        except socket.timeout:
            what = "timeout"
        except OSError:
            what = "reset"
        s.close()
        out.put((t, what, time.monotonic() - t))
        time.sleep(gap)


def case_stopquery(call, port, tmp):
    ctx = multiprocessing.get_context("fork")
    proc, port2, call2, tmp2, out = fresh_program()
    saving(call2, False)
    try:
        shared = ctx.Value("i", port2)
        where = [port2, shared]
        done, q = ctx.Event(), ctx.Queue()
        probers = [ctx.Process(target=stop_prober, args=(shared, done, q, 0.005)) for _ in range(4)]
        for p in probers:
            p.start()
        time.sleep(1)
        changes = change_every(call2, port2, free_port(), 1, 40, where)
        time.sleep(2)
        done.set()
        got = []
        for p in probers:
            got += collect(p, q)
        kinds = {}
        for t, what, took in got:
            kinds[what] = kinds.get(what, 0) + 1
        connected = len(got) - kinds.get("refused", 0)
        odd = sorted((t, what, took) for t, what, took in got if what not in ("answered", "refused"))

        def near(t):
            return min((t - c[0] for c in changes), key=abs)
        close = [(t, what) for t, what, took in got if what != "refused" and abs(near(t)) <= 0.05]
        print(f"fresh probes asking ~HS beside {len(changes)} Stop/Starts and port changes 1 s apart: "
              f"{kinds.get('answered', 0)} of {connected} connected probes answered (goal all; of the {len(close)} "
              f"connected within 50 ms of a change, {sum(1 for t, w in close if w == 'answered')}), closed unanswered "
              f"{kinds.get('end', 0)}, reset {kinds.get('reset', 0)}, timed out {kinds.get('timeout', 0)}; "
              f"{kinds.get('refused', 0)} connects refused while the port was away; those not answered, connected at "
              f"(s from the nearest change) / their outcome after: "
              f"{', '.join(f'{near(t):+.3f} {what} {took:.3f}' for t, what, took in odd[:20]) or 'none'}")
    finally:
        quietly_quit(proc)


WEB_PAGE = """<!doctype html><body><iframe name="sink"></iframe><script>
// Each way a page of another origin can reach a raw port; the page reports once all have ended.
const to = 'http://127.0.0.1:%(port)d/', ended = [];
function end(what) { ended.push(what); fetch('/ended?' + ended.join(',')); }
function zpl(tag, size) {
  const head = '^XA^FO20,20^A0N,30,30^FD' + tag + '^FS^FX';
  return head + 'x'.repeat(size - head.length - 3) + '^XZ';
}
// In the query: Chromium escapes a caret in the path, not there.
for (const [tag, size] of [['WEBIMG8K', 8192], ['WEBIMG64K', 65536], ['WEBIMG1M', 1048576]]) {
  const img = new Image();
  img.onload = img.onerror = () => end(tag);
  img.src = to + '?' + zpl(tag, size);
}
fetch(to, { method: 'POST', mode: 'no-cors', body: zpl('WEBFETCH', 200) }).catch(() => {}).finally(() => end('WEBFETCH'));
const form = document.createElement('form');
Object.assign(form, { method: 'POST', action: to, enctype: 'text/plain', target: 'sink' });
const field = document.createElement('input');
Object.assign(field, { name: zpl('WEBFORM', 200), value: '' });
form.appendChild(field);
document.body.appendChild(form);
document.querySelector('iframe').onload = () => end('WEBFORM');
form.submit();
</script>"""
WEB_TAGS = ("WEBIMG8K", "WEBIMG64K", "WEBIMG1M", "WEBFETCH", "WEBFORM")


def browse(target_port, secs=30, page=None, tags=None):
    """Serves WEB_PAGE, or `page` with its `tags` (aimed at target_port), from a port of its own
    and has headless Chromium open it: the ways the page reported ended, and whether it reported
    in time."""
    page, tags = page or WEB_PAGE, tags or WEB_TAGS
    import http.server, shutil, signal, tempfile
    ended = threading.Event()
    said = []

    class Page(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            if self.path.startswith("/ended"):
                said.append(self.path.split("?", 1)[-1])
                if said[-1].count(",") == len(tags) - 1:
                    ended.set()
            body = (page % {"port": target_port}).encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass
    site = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
    threading.Thread(target=site.serve_forever, daemon=True).start()
    profile = tempfile.mkdtemp(prefix="ostrelle-web-")
    # The flags of the project's own browser tests: no network of its own.
    b = subprocess.Popen([shutil.which("chromium") or "chromium", "--headless", "--no-sandbox", "--disable-gpu",
                          "--disable-quic", "--no-first-run", "--no-default-browser-check",
                          "--disable-background-networking", "--disable-component-update", "--disable-sync",
                          "--password-store=basic", "--user-data-dir=" + profile,
                          f"http://127.0.0.1:{site.server_address[1]}/"],
                         env={"PATH": "/usr/bin:/bin", "HOME": profile}, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL, start_new_session=True)
    ok = ended.wait(secs)
    time.sleep(1)
    os.killpg(b.pid, signal.SIGTERM)  # its own group: the browser and its helpers
    try:
        b.wait(20)
    except subprocess.TimeoutExpired:
        os.killpg(b.pid, signal.SIGKILL)
        b.wait()
    site.shutdown()
    site.server_close()
    return (max(said, key=len) if said else "none"), ok


def case_web(call, port, tmp):
    # First at a raw listener of the script's own: what Chromium sends is the ZPL itself, caret
    # and all, so that a label not printed below is a refusal, not an escaped request.
    sink = socket.socket()
    sink.bind(("127.0.0.1", 0))
    sink.listen(64)
    came = []

    def take():
        while True:
            try:
                c, _ = sink.accept()
            except OSError:
                return

            def read(c=c):
                c.settimeout(3)
                data = b""
                try:
                    while len(data) < (2 << 20):
                        b = c.recv(65536)
                        if not b:
                            break
                        data += b
                except OSError:
                    pass
                came.append(data)
                c.close()
            threading.Thread(target=read, daemon=True).start()
    threading.Thread(target=take, daemon=True).start()
    browse(sink.getsockname()[1], secs=20)
    sink.close()
    raw = [t for t in WEB_TAGS if any(b"^XA^FO20,20^A0N,30,30^FD" + t.encode() + b"^FS" in d for d in came)]
    before = call("Stats")
    last = last_job(call)
    said, ok = browse(port, secs=15)
    time.sleep(2)  # a job cut by silence goes on after a second
    wait_settled(lambda: last_job(call), last + 5, quiet=3, limit=30)
    after = call("Stats")
    jobs = [j for j in call("Jobs") if j["id"] > last]
    reasons = sorted({j["error"] for j in jobs if j["error"]})
    printed = after["labels"] - before["labels"]
    through = sorted({t for j in jobs if j["labels"] for t in WEB_TAGS if t in call("JobZPL", [j["id"]])})
    print(f"a web page on another local port through headless Chromium (img 8 KB, 64 KB and 1 MB, no-cors fetch, "
          f"text/plain form; {len(raw)} of 5 reach a raw listener as ZPL): {printed} labels printed (goal 0) {through}, "
          f"{len(jobs)} jobs recorded, refused with a reason: {sum(1 for j in jobs if j['error'])}, reasons {reasons}; "
          f"the page {'saw all end' if ok else 'saw only these end within 15 s: ' + said}")


TLS_PAGE = """<!doctype html><body><script>
// A page that loads https:// from the print port: the browser greets it in TLS.
const to = 'https://127.0.0.1:%(port)d/', ended = [];
function end(what) { ended.push(what); fetch('/ended?' + ended.join(',')); }
const img = new Image();
img.onload = img.onerror = () => end('TLSIMG');
img.src = to + 'a.png';
fetch(to, { mode: 'no-cors' }).catch(() => {}).finally(() => end('TLSFETCH'));
const ws = new WebSocket('wss://127.0.0.1:%(port)d/');
ws.onerror = ws.onclose = () => { if (!ended.includes('TLSWS')) end('TLSWS'); };
</script>"""
TLS_TAGS = ("TLSIMG", "TLSFETCH", "TLSWS")
TLS_REFUSED = "TLS handshake on the print port refused: print ports take raw ZPL"
HTTP_REFUSED = "HTTP request on the print port refused: print ports take raw ZPL"


def tls_greeting(port, name):
    """Python's TLS client greets the print port with the server name `name` (a host name may
    hold "~", "," and hex digits): the bytes that came back before the port closed."""
    import ssl
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname, ctx.verify_mode = False, ssl.CERT_NONE
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = ctx.wrap_bio(incoming, outgoing, server_hostname=name)
    try:
        tls.do_handshake()
    except ssl.SSLWantReadError:
        pass
    hello = outgoing.read()
    back = b""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(hello)
        try:
            while True:
                b = s.recv(65536)
                if not b:
                    break
                back += b
        except OSError:
            pass
    return hello, back


def jobs_after(call, last):
    return [j for j in call("Jobs") if j["id"] > last]


def case_tls(call, port, tmp):
    # The user's own graphic, which a greeting's name once replaced.
    last = last_job(call)
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(b"~DGR:LOGO.GRF,2,1,FFFF")
    wait_settled(lambda: last_job(call), last + 1, quiet=3, limit=30)
    before, last = call("Stats"), last_job(call)
    names = ["x~hs.test", "x~dgevil.grf,2,1,ffff.test", "x~dglogo.grf,2,1,0000.test"]
    answered = {n: len(tls_greeting(port, n)[1]) for n in names}
    said, ok = browse(port, secs=15, page=TLS_PAGE, tags=TLS_TAGS)
    wait_settled(lambda: last_job(call), last + len(names) + 3, quiet=3, limit=30)
    jobs = jobs_after(call, last)
    after = call("Stats")
    kept = sum(1 for j in jobs if not _no_zpl(call, j["id"]))
    refused = sum(1 for j in jobs if j["error"] == TLS_REFUSED)
    print(f"TLS greetings: Python's client with server names {names}: answered with "
          f"{sum(answered.values())} bytes (goal 0); headless Chromium loading https:// images, fetch and wss:// "
          f"({'all ended' if ok else 'ended: ' + said}); {len(jobs)} recorded, {refused} refused with the TLS "
          f"reason (goal all), {after['labels'] - before['labels']} labels (goal 0), {kept} with bytes kept (goal 0), "
          f"stats failures +{after['failures'] - before['failures']}")


def _no_zpl(call, job_id):
    try:
        call("JobZPL", [job_id])
        return False
    except Exception:
        return True


def case_refusals(call, port, tmp):
    call("UpdateSettings", [dict(call("Settings"), historyLimit=200)])
    last = last_job(call)
    for k in range(200):
        with socket.create_connection(("127.0.0.1", port)) as s:
            s.sendall(label(f"kept {k}"))
    wait_settled(lambda: last_job(call), last + 200, quiet=5, limit=120)
    printed = [j["id"] for j in jobs_after(call, last)]
    t = time.monotonic()
    for k in range(250):
        with socket.create_connection(("127.0.0.1", port)) as s:
            s.sendall(f"GET /img{k}.png HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
            try:
                s.recv(1)
            except OSError:
                pass
    for k in range(10):
        tls_greeting(port, f"x{k}.test")
    wait_settled(lambda: sum(1 for j in call("Jobs") if j["error"]), 20, quiet=3, limit=60)
    history = call("Jobs")
    kept = [j["id"] for j in history if j["id"] in printed]
    refusals = [j for j in history if j["error"] in (HTTP_REFUSED, TLS_REFUSED)]
    with_zpl = sum(1 for i in kept if "kept" in call("JobZPL", [i]))
    resent = None
    if kept:
        from probe_peers import RawPrinter
        sink = RawPrinter()
        p = call("SavePrinter", [{"printerName": "Resend", "ipAddress": "127.0.0.1", "printerPort": sink.port,
                                  "printerType": "ZPL"}])
        try:
            call("ResendJob", [min(kept), p["printerID"]])
            time.sleep(1)
            resent = "ok, the printer got it" if any(b"kept 0" in j for j in sink.jobs) else "sent, not seen"
        except Exception as e:
            resent = f"failed ({e!r})"
    print(f"refusals beside printed jobs (history limit 200): 200 labels printed, then 250 HTTP requests and "
          f"10 TLS greetings in {time.monotonic() - t:.2f} s: printed jobs still in the history {len(kept)} of 200 "
          f"(goal 200), with their ZPL {with_zpl}; resend of the oldest: {resent}; refusal rows {len(refusals)} "
          f"(goal at most 20), the newest kept: {refusals[0]['error'][:25] if refusals else '-'}")


def case_polls(call, port, tmp):
    last, before = last_job(call), call("Stats")
    stop, waits = threading.Event(), []

    def monitor():
        with socket.create_connection(("127.0.0.1", port)) as s:
            s.settimeout(10)
            while not stop.wait(0.2):
                t = time.monotonic()
                waits.append(time.monotonic() - t if ask_status(s) else float("inf"))
    m = threading.Thread(target=monitor)
    m.start()
    fresh = []
    for k in range(20):
        with socket.create_connection(("127.0.0.1", port)) as s:
            s.settimeout(10)
            t = time.monotonic()
            s.sendall(b"~HI\r\n" if k % 2 else b"~HS")
            got = s.recv(4096)
            fresh.append(time.monotonic() - t if got else float("inf"))
        time.sleep(0.25)
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(label("with a query") + b"~HS")
        s.settimeout(10)
        s.recv(4096)
    time.sleep(1.5)  # past the silence that once made the last query a job
    stop.set()
    m.join()
    wait_settled(lambda: last_job(call), last + 1, quiet=3, limit=30)
    jobs = jobs_after(call, last)
    after = call("Stats")
    print(f"status polls: a monitor polling ~HS every 0.2 s for {len(waits) * 0.2:.0f} s ({len(waits)} answered, "
          f"slowest {max(waits) * 1000:.0f} ms), 20 fresh connections sending only ~HS or ~HI (slowest answer "
          f"{max(fresh) * 1000:.0f} ms), then label + ~HS on one: {len(jobs)} jobs recorded (goal 1), "
          f"stats jobs +{after['jobs'] - before['jobs']}, failures +{after['failures'] - before['failures']} (goal 0)")


def case_pollsforwarded(call, port, tmp):
    from probe_peers import IPPEve
    printer = IPPEve()
    try:
        p = call("SavePrinter", [{"printerName": "ippeveprinter", "ipAddress": "127.0.0.1", "printerPort": printer.port,
                                  "printerType": "IPP"}])
        call("UpdateSettings", [dict(call("Settings"), mode="forward", forwardPrinterID=p["printerID"],
                                     previewWhileForwarding=False)])
        before, last = call("Stats"), last_job(call)
        for k in range(50):
            with socket.create_connection(("127.0.0.1", port)) as s:
                s.settimeout(10)
                s.sendall(b"~HS")
                s.recv(4096)
        with socket.create_connection(("127.0.0.1", port)) as s:
            s.sendall(label("forwarded"))
        wait_settled(lambda: last_job(call), last + 1, quiet=3, limit=60)
        time.sleep(1.5)
        after = call("Stats")
        jobs = jobs_after(call, last)
        print(f"status polls while forwarding to ippeveprinter: 50 polls and a label: {len(jobs)} jobs recorded "
              f"(goal 1), failures +{after['failures'] - before['failures']} (goal 0), documents at the printer "
              f"{len(printer.documents())} (goal 1)")
    finally:
        call("UpdateSettings", [dict(call("Settings"), mode="preview")])
        printer.close()


def case_ipv6(call, port, tmp):
    call("UpdateSettings", [dict(call("Settings"), listenAll=True)])
    status = call("Status")
    ss = subprocess.run(["ss", "-ltnH", f"sport = :{port}"], capture_output=True, text=True).stdout.split()
    listening = sorted({w for w in ss if w.endswith(f":{port}")})
    last, sent, failed = last_job(call), 0, []
    for k in range(200):
        host, family = (("::1", socket.AF_INET6), ("127.0.0.1", socket.AF_INET))[k % 2]
        try:
            with socket.socket(family) as s:
                s.settimeout(5)
                s.connect((host, port))
                s.sendall(label(f"family {k}"))
            sent += 1
        except OSError as e:
            failed.append(f"{host}: {e.strerror}")
    wait_settled(lambda: last_job(call), last + 200, quiet=3, limit=60)
    jobs = jobs_after(call, last)
    sources = {"[::1]": 0, "127.0.0.1": 0, "[::ffff:": 0}
    for j in jobs:
        for prefix in sources:
            if j["source"].startswith(prefix):
                sources[prefix] += 1
    printed = sum(j["labels"] for j in jobs)
    call("UpdateSettings", [dict(call("Settings"), listenAll=False)])
    try:
        with socket.socket(socket.AF_INET6) as s:
            s.settimeout(5)
            s.connect(("::1", port))
        off = "::1 taken with listenAll off"
    except OSError:
        off = "::1 refused with listenAll off (goal)"
    print(f"every interface: status {status['address']}, addresses {status['addresses']}, ss shows {listening}; "
          f"200 labels alternating ::1 and 127.0.0.1: {sent} sent, {printed} printed (goal 200), sources {sources} "
          f"(goal 100, 100, 0){', failures ' + str(failed[:3]) if failed else ''}; {off}; status then "
          f"{call('Status')['address']}")


def cups_socket_backend():
    """CUPS's socket backend: where the full cups package puts it, or in CUPS_SOCKET_BACKEND."""
    for path in (os.environ.get("CUPS_SOCKET_BACKEND", ""), "/usr/lib/cups/backend/socket",
                 "/usr/lib/cups/backend-available/socket"):
        if path and os.access(path, os.X_OK):
            return path
    return None


def private_cupsd(tmp):
    """A cupsd of the script's own on a free port of 127.0.0.1, its files in tmp/cups: returns
    (process, "127.0.0.1:port"), or None when cupsd or its socket backend is not installed."""
    import shutil
    backend = cups_socket_backend()
    if not shutil.which("cupsd") or not shutil.which("lpadmin") or not backend:
        return None
    root = tmp + "/cups"
    for d in ("etc", "spool", "cache", "state", "log", "bin/backend", "bin/filter", "run"):
        os.makedirs(f"{root}/{d}", exist_ok=True)
    # The daemon's own programs, with the socket backend beside them.
    for name in os.listdir("/usr/lib/cups"):
        if name not in ("backend", "filter") and not os.path.exists(f"{root}/bin/{name}"):
            os.symlink(f"/usr/lib/cups/{name}", f"{root}/bin/{name}")
    for kind in ("backend", "filter"):
        for name in os.listdir(f"/usr/lib/cups/{kind}") if os.path.isdir(f"/usr/lib/cups/{kind}") else []:
            # The socket backend is a copy of its own, below, also where the full cups package is installed.
            if (kind, name) != ("backend", "socket") and not os.path.exists(f"{root}/bin/{kind}/{name}"):
                os.symlink(f"/usr/lib/cups/{kind}/{name}", f"{root}/bin/{kind}/{name}")
    if not os.path.exists(f"{root}/bin/backend/socket"):
        shutil.copy(backend, f"{root}/bin/backend/socket")
        # Mode 0700: CUPS runs it as root, so that it reads this private daemon's spool.
        os.chmod(f"{root}/bin/backend/socket", 0o700)
    port = free_port()
    open(f"{root}/etc/cupsd.conf", "w").write(
        f"Listen 127.0.0.1:{port}\nListen {root}/run/cups.sock\nLogLevel warn\nBrowsing No\nDefaultAuthType None\n"
        "WebInterface No\n<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
        "<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n"
        "<Policy default>\n  <Limit All>\n    Order allow,deny\n    Allow all\n  </Limit>\n</Policy>\n")
    open(f"{root}/etc/cups-files.conf", "w").write(
        f"ServerRoot {root}/etc\nRequestRoot {root}/spool\nCacheDir {root}/cache\nStateDir {root}/state\n"
        f"ServerBin {root}/bin\nAccessLog {root}/log/access_log\nErrorLog {root}/log/error_log\n"
        f"PageLog {root}/log/page_log\nTempDir {root}/spool\nSystemGroup root\nSandboxing Relaxed\n")
    d = subprocess.Popen(["cupsd", "-f", "-c", f"{root}/etc/cupsd.conf", "-s", f"{root}/etc/cups-files.conf"],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    if not wait_until(lambda: accepts(port), 20):
        d.kill()
        return None
    return d, f"127.0.0.1:{port}"


def case_cups(call, port, tmp):
    """A CUPS raw queue (socket://) in front of the print port, as a desktop sets one up: 200 jobs
    printed with lp, each a label of its own: labels recorded, each once."""
    started = private_cupsd(tmp)
    if not started:
        print("cups: not run (needs cupsd, lpadmin and CUPS's socket backend; CUPS_SOCKET_BACKEND may name it)")
        return
    daemon, server = started
    try:
        subprocess.run(["lpadmin", "-h", server, "-p", "ostrelle", "-E", "-v", f"socket://127.0.0.1:{port}"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        before = last_job(call)
        n = 200
        for i in range(n):
            f = f"{tmp}/cups-{i}.zpl"
            open(f, "wb").write(label(f"cups {i}"))
            subprocess.run(["lp", "-h", server, "-d", "ostrelle", "-o", "raw", f], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_settled(lambda: last_job(call), before + n, quiet=10, limit=300)
        seen = {}
        for j in call("Jobs"):
            if j["id"] > before:
                for m in re.findall(r"cups (\d+)", call("JobZPL", [j["id"]])):
                    seen[int(m)] = seen.get(int(m), 0) + 1
        once = sum(1 for i in range(n) if seen.get(i) == 1)
        twice = sum(1 for v in seen.values() if v > 1)
        print(f"cups: a raw queue in front of the print port, {n} jobs with lp: {once} of {n} recorded once "
              f"(goal {n}), {twice} more than once, {n - len(seen)} missing")
    finally:
        daemon.terminate()
        daemon.wait(20)


def main(program, cases):
    global PROGRAM
    PROGRAM = program

    def settings(s, tmp):
        os.makedirs(tmp + "/saved")
        s.update(saveDir=tmp + "/saved", historyLimit=10000)
    proc, port, call, tmp = start(program, settings)
    Output(proc)
    print(f"program {program}, pid {proc.pid}, load {os.getloadavg()}, on cores {sorted(os.sched_getaffinity(0))}")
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
                                       "flood", "lead", "idle", "silent", "drip", "status", "monitor", "wide",
                                       "stop", "handover", "cycles", "wedge", "leadwait", "stopbound",
                                       "statuswait", "heldchanges", "stopquery", "web", "cups", "tls", "refusals",
                                       "polls", "pollsforwarded", "ipv6"])

"""A one-node Slurm cluster on the loopback address, from a configuration of
its own (munged, slurmctld and slurmd in the foreground, stopped by their
process ids): for the Slurm tests and the workflow's scaling benchmark."""

from __future__ import annotations

import os
import re
import socket
import subprocess
import tempfile
import time
from pathlib import Path


class ClusterError(RuntimeError):
    pass


SBIN = Path("/usr/sbin")
DAEMONS = ("munged", "slurmctld", "slurmd")
CLIENTS = ("sbatch", "squeue", "sinfo", "scancel")
START_TIMEOUT = 60


def _free_ports(n: int) -> list[int]:
    """`n` distinct free ports: every socket is held until all are chosen (a
    port let go at once may be given again to the next bind)."""
    socks = [socket.socket(socket.AF_INET, socket.SOCK_STREAM) for _ in range(n)]
    try:
        for s in socks:
            s.bind(("127.0.0.1", 0))
        return [s.getsockname()[1] for s in socks]
    finally:
        for s in socks:
            s.close()


def _node_line() -> str:
    """The node as slurmd sees this machine (CPUs, memory), named localhost."""
    r = subprocess.run([str(SBIN / "slurmd"), "-C"], capture_output=True, text=True, timeout=30)
    assert r.returncode == 0, f"slurmd -C failed: {r.stderr}"
    line = r.stdout.splitlines()[0]
    cpus = re.search(r"\bCPUs=(\d+)", line).group(1)
    mem = re.search(r"\bRealMemory=(\d+)", line).group(1)
    return f"NodeName=localhost NodeAddr=127.0.0.1 CPUs={cpus} RealMemory={mem} State=UNKNOWN"


def _slurm_conf(d: Path) -> str:
    ctld_port, slurmd_port = _free_ports(2)
    return "\n".join([
        "ClusterName=velmortest",
        "SlurmctldHost=localhost(127.0.0.1)",
        f"SlurmctldPort={ctld_port}",
        f"SlurmdPort={slurmd_port}",
        "SlurmUser=root",
        "SlurmdUser=root",
        "AuthType=auth/munge",
        "CredType=cred/munge",
        f"AuthInfo=socket={d}/munge.sock",
        f"StateSaveLocation={d}/state",
        f"SlurmdSpoolDir={d}/spool",
        f"SlurmctldPidFile={d}/slurmctld.pid",
        f"SlurmdPidFile={d}/slurmd.pid",
        f"SlurmctldLogFile={d}/log/slurmctld.log",
        f"SlurmdLogFile={d}/log/slurmd.log",
        "ProctrackType=proctrack/linuxproc",
        "TaskPlugin=task/none",
        "JobAcctGatherType=jobacct_gather/none",
        "AccountingStorageType=accounting_storage/none",
        "JobCompType=jobcomp/none",
        "SchedulerType=sched/backfill",
        "SelectType=select/cons_tres",
        "SelectTypeParameters=CR_Core_Memory",
        "MpiDefault=none",
        "ReturnToService=2",
        _node_line(),
        "PartitionName=test Nodes=localhost Default=YES MaxTime=INFINITE State=UP",
        ""])


# What a job or a user's shell may have set for the commands of another cluster
# (the partition, account or output format sbatch, squeue and sinfo take from
# the environment; a job's own SLURM_JOB_ID, ...): none of it is this cluster's.
_SLURM_PREFIXES = ("SLURM_", "SBATCH_", "SALLOC_", "SRUN_", "SQUEUE_", "SINFO_", "SCANCEL_", "SCONTROL_")


def _without_slurm_settings(env) -> dict:
    return {k: v for k, v in env.items() if not k.startswith(_SLURM_PREFIXES)}


def _tail(path: Path, n=20) -> str:
    try:
        return "\n".join(path.read_text(errors="replace").splitlines()[-n:])
    except OSError:
        return f"({path} not written)"


def short_tempdir(prefix: str = "velmor-slurm-") -> Path:
    """A new directory for a cluster, with a short path: the sockets of munged
    and of slurmd's job steps (spool/localhost_<job>.<step>) are named under
    it, and a Unix socket's name has at most 107 bytes. Under the temporary
    directory when its path is short (TMPDIR may be long), else under /tmp."""
    base = tempfile.gettempdir()
    if len(os.fsencode(base)) > 40:
        base = "/tmp"
    return Path(tempfile.mkdtemp(prefix=prefix, dir=base))


class Cluster:
    def __init__(self, d: Path, env: dict | None = None):
        self.dir = d
        self.procs = {}
        for sub in ("state", "spool", "log"):
            (d / sub).mkdir()
        key = d / "munge.key"
        key.write_bytes(os.urandom(1024))
        key.chmod(0o400)
        self.conf = d / "slurm.conf"
        self.conf.write_text(_slurm_conf(d))
        self.env = dict(_without_slurm_settings(env if env is not None else os.environ),
                        SLURM_CONF=str(self.conf))

    def _start(self, name, argv):
        out = open(self.dir / "log" / f"{name}.out", "wb")
        self.procs[name] = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out,
                                            stderr=subprocess.STDOUT, env=self.env)
        out.close()

    def start(self):
        d = self.dir
        self._start("munged", [str(SBIN / "munged"), "--foreground", "--force",
                               f"--key-file={d}/munge.key", f"--socket={d}/munge.sock",
                               f"--pid-file={d}/munged.pid", f"--log-file={d}/log/munged.log",
                               f"--seed-file={d}/munge.seed"])
        self._wait(lambda: (d / "munge.sock").exists(), "munged", "its socket")
        self._start("slurmctld", [str(SBIN / "slurmctld"), "-D", "-f", str(self.conf)])
        self._start("slurmd", [str(SBIN / "slurmd"), "-D", "-N", "localhost", "-f", str(self.conf)])
        self._wait(self._node_idle, "slurmctld and slurmd", "the node idle")

    def cpus(self) -> int:
        """The node's CPUs, as slurm.conf gives them."""
        return int(re.search(r"\bCPUs=(\d+)", self.conf.read_text()).group(1))

    def _node_idle(self) -> bool:
        r = subprocess.run(["sinfo", "-h", "-N", "-o", "%T"], capture_output=True, text=True,
                           env=self.env, timeout=30)
        return r.returncode == 0 and r.stdout.strip() == "idle"

    def _wait(self, ready, who, what):
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            for name, p in self.procs.items():
                if p.poll() is not None:
                    raise ClusterError(f"{name} ended with {p.returncode} while starting:\n"
                                + self.logs())
            if ready():
                return
            time.sleep(0.3)
        raise ClusterError(f"{who}: no {what} after {START_TIMEOUT} s:\n" + self.logs())

    def logs(self) -> str:
        parts = []
        for f in sorted((self.dir / "log").iterdir()):
            parts.append(f"--- {f.name}\n{_tail(f)}")
        return "\n".join(parts)

    def stop(self):
        if "slurmctld" in self.procs and self.procs["slurmctld"].poll() is None:
            subprocess.run(["scancel", "--user", "root", "--full"], env=self.env,
                           capture_output=True, timeout=30)
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline:
                r = subprocess.run(["squeue", "-h"], capture_output=True, text=True,
                                   env=self.env, timeout=30)
                if r.returncode != 0 or not r.stdout.strip():
                    break
                time.sleep(0.5)
        for name in reversed(list(self.procs)):
            p = self.procs[name]
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait(timeout=10)

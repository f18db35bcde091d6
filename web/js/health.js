// Whether the server and its data can be reached, judged from what every request met:
// one notice for the whole page instead of one per card, which stays in view while the
// person works and goes away by itself once the server answers again.

// "ok", "unreachable" (no answer comes) or "failing" (the server answers but cannot read
// its data, as when its database is down). A read answered 5xx says the data is out of
// reach; a write's 5xx may be about that write alone, and any success says all is well.
export function nextHealth(health, { reached, status, method }) {
  if (!reached) return "unreachable";
  if (status >= 200 && status < 400) return "ok";
  if (method === "GET" && status >= 500 && status !== 501) return "failing";
  return health === "unreachable" ? "ok" : health;
}

// Waits between two looks while the server is away, in milliseconds; the last repeats.
export const PROBE_DELAYS = [1000, 2000, 4000, 5000];

export class Health {
  // banner: the notice element; show(health, details) fills it; probe() makes a request
  // (its answer is seen through seen()); back() runs when the server answers again.
  constructor({ banner, show, probe, back }) {
    this.health = "ok";
    this.banner = banner;
    this.show = show;
    this.probe = probe;
    this.back = back;
    this.timer = 0;
    this.tries = 0;
  }

  seen(observation) {
    const before = this.health;
    this.health = nextHealth(before, observation);
    if (this.health !== "ok") this.show(this.health, observation.details);
    if (this.health === before) return;
    this.banner.hidden = this.health === "ok";
    if (this.health === "ok") {
      clearTimeout(this.timer);
      this.timer = 0;
      this.tries = 0;
      this.back();
    } else {
      this.wait();
    }
  }

  wait() {
    if (this.timer) return;
    const delay = PROBE_DELAYS[Math.min(this.tries, PROBE_DELAYS.length - 1)];
    this.tries += 1;
    const timer = setTimeout(async () => {
      await this.look();
      // The server came back meanwhile, and perhaps went away again under a timer of its own.
      if (this.timer !== timer) return;
      this.timer = 0;
      if (this.health !== "ok") this.wait();
    }, delay);
    this.timer = timer;
  }

  // One look now; the health after it.
  async look() {
    try {
      await this.probe();
    } catch {
      // Seen through seen(): the notice says what it means.
    }
    return this.health;
  }
}

// The seeded generator of the property tests: mulberry32, small and the same
// sequence on every machine, so a failing run is replayed with its seed.
export function generador(semilla) {
  let a = semilla >>> 0;
  const sig = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return {
    sig,
    entero: (min, max) => min + Math.floor(sig() * (max - min + 1)),
    monto: (min, max) => Math.round((min + sig() * (max - min)) * 100) / 100,
    uno: (lista) => lista[Math.floor(sig() * lista.length)],
    si: (p = 0.5) => sig() < p,
  };
}

// The seed and the number of steps: fixed in CI, SEED= and STEPS= for more.
export const SEED = Number(process.env.SEED ?? 20261218);
export const PASOS = Number(process.env.STEPS ?? 150);

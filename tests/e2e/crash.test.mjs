// The crash harness on the test-only orchestrated command of kovra2-prueba:
// a burst, SIGKILL in the middle, a restart; every acknowledged command is
// applied once and none twice, and a resend with the same key after the
// restart completes the rest exactly once.
import { test } from 'node:test';
import { sqlite } from './harness.mjs';
import { probarCaida } from './crash.mjs';

const peticion = (i) => ({ path: '/prueba/orquestada', json: { clave: `orden-${i}`, importe: i + 0.25 } });
const veces = (dir, i) => Number(sqlite(dir, `SELECT COUNT(*) FROM prueba_orquestada WHERE clave = 'orden-${i}'`));

test('una caída en medio de la ráfaga no pierde ni duplica órdenes acusadas', () => probarCaida({ peticion, veces }));

test('reenviar con la misma clave tras la caída aplica cada orden exactamente una vez', () =>
  probarCaida({ peticion, veces, reenviar: true }));

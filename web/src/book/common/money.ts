// Money kept to the paisa. Binary fractions cannot hold most decimal amounts exactly
// (3 × 0.1 is 0.30000000000000004), so every stored amount is rounded to two decimals, half
// away from zero, by shifting the decimal point in the number's text rather than multiplying
// (1.005 × 100 is 100.49999999999999, which would round down).
export function roundPaise(value: number): number {
  if (!Number.isFinite(value)) return 0;
  const sign = value < 0 ? -1 : 1;
  const shifted = Math.round(Number(`${Math.abs(value)}e2`));
  const rounded = sign * Number(`${shifted}e-2`);
  return rounded === 0 ? 0 : rounded;
}

/** The sum of amounts, each already kept to the paisa, kept to the paisa itself. */
export function sumPaise(amounts: readonly number[]): number {
  return roundPaise(amounts.reduce((sum, amount) => sum + amount, 0));
}

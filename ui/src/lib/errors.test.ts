import { expect, it } from 'vitest';
import { isLauncherError } from './errors';

it.each([
  [{ code: 'IO', message: 'm', data: null }, true],
  [{ code: '' }, true],
  [Object.assign(Object.create({ inherited: 1 }), { code: 'OTHER' }), true],
  [{ code: 5, message: 'm' }, false],
  [{ message: 'no code' }, false],
  [null, false],
  [undefined, false],
  ['Command nope not found', false],
  [['IO'], false],
  [42, false],
])('isLauncherError(%j) is %s', (value, expected) => {
  expect(isLauncherError(value)).toBe(expected);
});

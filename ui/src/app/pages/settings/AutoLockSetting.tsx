export function AutoLockSetting() {
  return null;
}

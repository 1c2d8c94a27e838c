export function invoke(): void {}

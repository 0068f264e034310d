// The shared page controls: one import point for the screens.
export * from './Amount';
export * from './Button';
export * from './Dialog';
export * from './errorText';
export * from './feedback';
export * from './fields';
export * from './focus';
export * from './isolate';
export * from './Pager';
export * from './readOnly';
export * from './reminders';

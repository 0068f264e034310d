// The office profile as the workspace keeps it and the settings page edits it. A
// module of its own, so that the workspace and the page it loads need not import
// each other.

export interface Office {
  name: string;
  phone: string;
  address: string;
  footer: string;
  initialized: boolean;
}

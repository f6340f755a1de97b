// Native file choosers and message boxes.
import { invoke } from './core';

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
  title?: string;
}

export interface MessageDialogOptions {
  title?: string;
  kind?: 'info' | 'warning' | 'error';
}

// null when cancelled; one path, or a list with `multiple`.
export function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke<string | string[] | null>('plugin:dialog|open', { options });
}

export async function message(text: string, options: MessageDialogOptions = {}): Promise<void> {
  await invoke<null>('plugin:dialog|message', { message: text, ...options });
}

// The page's permissions reach questions only through message with question buttons.
export function ask(text: string, options: MessageDialogOptions = {}): Promise<boolean> {
  return invoke<boolean>('plugin:dialog|message', { message: text, ...options, buttons: 'yes_no' });
}

export function confirm(text: string, options: MessageDialogOptions = {}): Promise<boolean> {
  return invoke<boolean>('plugin:dialog|message', { message: text, ...options, buttons: 'ok_cancel' });
}

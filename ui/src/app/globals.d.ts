// Values the build writes into the pages.

/** The office code of a new data folder, from the same build setting as the core's. */
declare const __QUARN_INITIAL_OFFICE_CODE__: string;

/** The click-to-chat address before a client's chat number, from the build setting. */
declare const __QUARN_CHAT_ADDRESS__: string;

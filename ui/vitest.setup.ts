// Waits in the component tests (findBy…, waitFor) get room for a busy two-core
// machine; the library's default second fails there without any fault in the pages.
import { configure } from '@testing-library/react';

configure({ asyncUtilTimeout: 10_000 });

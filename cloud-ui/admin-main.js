import { startAdmin } from './admin.js';

startAdmin(document);

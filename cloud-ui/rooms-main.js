import { startRooms } from './rooms.js';

startRooms(document);

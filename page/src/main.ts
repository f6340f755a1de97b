import './app/styles.css';
import { initPage } from './app/flows';

void initPage();

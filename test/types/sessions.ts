// A consumer of the session listing's declarations. Compiled, never run.
import { describeAudioService, findAudioProcesses, listAudioProcesses, type AudioProcess, type AudioService } from 'vrin-app-audio/sessions';
import { startCapture } from 'vrin-app-audio';

export async function loudest(): Promise<AudioProcess | undefined> {
  const list: AudioProcess[] = await listAudioProcesses();
  const [first] = list.filter((entry) => entry.active);
  if (first !== undefined) {
    const name: string = first.name;
    const level: number = first.peak ?? 0;
    // @ts-expect-error the level may be unknown
    const known: number = first.peak;
    console.log(known);
    console.log(name, level);
    startCapture(first.pid);
    // @ts-expect-error the entries are read-only
    first.pid = 1;
  }
  return first;
}

// @ts-expect-error the list comes as a promise
listAudioProcesses().map((entry) => entry.pid);

export async function playerOf(name: string): Promise<number | undefined> {
  const [first] = await findAudioProcesses(name);
  const service: AudioService = await describeAudioService();
  console.log(service.name, service.version, service.address, service.outputs + 1);
  return first?.pid;
}
// @ts-expect-error the name is a string
findAudioProcesses(1234);

// Timings of the story's bundle, its story-file image and one pack-engine edit on the
// 100,000-word story of bench/engine: medians in ms. Run by run.sh; prints figures and
// asserts nothing about time.
import { it } from 'vitest'
import { composeVorl, exportStoryBundle, readStoryBundle, readStoryFileImage } from '../../web/story-db/index'
import { time } from '../timing'
import { packBench } from './pack-bench'

it('prints pack and bundle timings', async () => {
  const b = await packBench()
  const { engine, story } = b
  const text = JSON.stringify(b.bundle)
  const image = await composeVorl(b.bundle, story.now)
  const res: [string, number][] = [
    ['build the bundle from the story file', await time(9, () => exportStoryBundle(story.engine, story.now))],
    ['bundle as JSON text', await time(9, () => JSON.stringify(b.bundle))],
    ['read the bundle back (parse + readStoryBundle)', await time(9, () => readStoryBundle(JSON.parse(text)))],
    ['compose the story-file image (composeVorl)', await time(5, () => composeVorl(b.bundle, story.now))],
    ['read the story-file image (readStoryFileImage)', await time(5, () => readStoryFileImage(image, story.now))],
    ['pack-engine edit of one paragraph, pack as JSON', await time(31, (i) => b.editOne(200, `edit number ${i}`))],
  ]
  const words = b.bundle.chapters.reduce((n, c) => n + c.pack.revisions.reduce((m, r) => m + r.word_count, 0), 0)
  const lines = [
    `story: ${b.bundle.chapters.length} chapters, ${words} words in all revisions, ${b.bundle.story_pack?.cuts.length ?? 0} cuts; ` +
      `bundle ${(text.length / 1e6).toFixed(1)} MB of JSON, image ${(image.length / 1e6).toFixed(1)} MB`,
    `${'operation'.padEnd(52)}${'median ms'.padStart(11)}`,
    ...res.map(([k, v]) => `${k.padEnd(52)}${v.toFixed(2).padStart(11)}`),
    'targets on sql.js: bundle and image each <= 1000 ms; pack-engine edit of one paragraph <= 25 ms',
  ]
  await engine.close()
  process.stdout.write(lines.join('\n') + '\n')
}, 600_000)

// The block of fields through which a user states conditions on a property's
// specifications: ranges for measured fields, a choice for option fields, a text for
// the rest, and ticks for amenities and services. It only edits a flat object of texts.

import { amenityLabels, serviceLabels, specificationSections } from '../lib';
import { Panel } from './feedback';
import { SelectField, TextField } from './fields';

export interface CriteriaFieldsProps {
  value: Record<string, string>;
  onChange: (value: Record<string, string>) => void;
  /** The client request form: no district or area, and the fields split in two halves. */
  client?: boolean;
  /** With `client`: the primary half (frontage, depth, street width, construction). */
  primary?: boolean;
  errors?: Record<string, string>;
}

const PRIMARY = new Set(['frontageM', 'depthM', 'streetWidthM', 'constructionCondition']);
const NEVER = new Set(['landmark', 'strategicPosition']);

function ticked(text: string | undefined): string[] {
  return (text ?? '').split(',').filter((part) => part !== '');
}

export function CriteriaFields({ value, onChange, client = false, primary = false, errors = {} }: CriteriaFieldsProps) {
  const set = (key: string, text: string) => onChange({ ...value, [key]: text });
  const sections = specificationSections
    .map((section) => ({
      title: section.title,
      fields: section.fields.filter((f) => {
        if (NEVER.has(f.key)) return false;
        if (!client) return true;
        if (f.key === 'areaSqm' || f.key === 'district') return false;
        return PRIMARY.has(f.key) === primary;
      }),
    }))
    .filter((section) => section.fields.length > 0);

  const groups: { key: 'amenities' | 'services'; labels: Record<string, string> }[] = !client
    ? [
        { key: 'amenities', labels: amenityLabels },
        { key: 'services', labels: serviceLabels },
      ]
    : primary
      ? [{ key: 'services', labels: serviceLabels }]
      : [{ key: 'amenities', labels: amenityLabels }];
  const facilitiesTitle = !client ? 'المرافق والخدمات المطلوبة' : primary ? 'الخدمات المطلوبة' : 'المرافق المطلوبة';

  return (
    <>
      {sections.map((section) => (
        <Panel key={section.title} title={section.title}>
          <div className="fields-grid">
            {section.fields.map((f) => {
              if (f.type === 'decimal' || f.type === 'number') {
                return (
                  <div className="range-field" key={f.key}>
                    {/* The range's heading; each bound carries its own full label. */}
                    <label>{f.label}</label>
                    <div>
                      {(['Min', 'Max'] as const).map((end) => {
                        const key = `${f.key}${end}`;
                        const word = end === 'Min' ? 'من' : 'إلى';
                        return (
                          <TextField
                            key={key}
                            label={`${word} ${f.label}`}
                            placeholder={word}
                            inputMode="decimal"
                            value={value[key] ?? ''}
                            onChange={(e) => set(key, e.target.value)}
                            error={errors[key]}
                          />
                        );
                      })}
                    </div>
                  </div>
                );
              }
              if (f.options) {
                return (
                  <SelectField
                    key={f.key}
                    label={f.label}
                    value={value[f.key] ?? ''}
                    onChange={(text) => set(f.key, text)}
                    options={f.options}
                    empty="لا يشترط"
                    error={errors[f.key]}
                  />
                );
              }
              return (
                <TextField
                  key={f.key}
                  label={f.label}
                  placeholder="لا يشترط"
                  value={value[f.key] ?? ''}
                  onChange={(e) => set(f.key, e.target.value)}
                  error={errors[f.key]}
                />
              );
            })}
          </div>
        </Panel>
      ))}
      <Panel title={facilitiesTitle}>
        {groups.map(({ key, labels }) => {
          const keys = ticked(value[key]);
          return (
            <div className="checks" key={key}>
              {Object.entries(labels).map(([option, label]) => (
                <label key={option}>
                  <input
                    type="checkbox"
                    checked={keys.includes(option)}
                    onChange={(e) =>
                      set(key, (e.target.checked ? [...keys, option] : keys.filter((k) => k !== option)).join(','))
                    }
                  />
                  {label}
                </label>
              ))}
            </div>
          );
        })}
      </Panel>
    </>
  );
}
